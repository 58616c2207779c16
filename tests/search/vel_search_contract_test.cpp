// The control as the main program meets it: created by ProgID from a registry store, called only
// by DISPID, over a small dictionary built with the database writer.
#include <arpa/inet.h>
#include <dlfcn.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>

#include "dictionary_fixture.h"
#include "doc_builder.h"
#include "platform/automation.h"
#include "platform/codepage.h"
#include "platform/messages.h"
#include "platform/registry.h"
#include "platform/slots.h"
#include "platform/text.h"
#include "search/rpc/rpc_server.h"
#include "temp_dir.h"

using platform::Variant;
using namespace velsearch_test;

namespace {

// CreateControl finds the control through the registry store under this ProgID, so Create works
// only after SetUp has run the library's own registration.
constexpr char kProgId[] = "VELSEARCH.VelSearchCtrl.1";

// DISPIDs of the interface.
enum : platform::DISPID {
  // The numbers run on from kRecordNo = 1 in the order written, so kJapan1 is 7, kInitial 13 and
  // kSearchWordPage 31. Inserting or moving a name renumbers those after it and makes the tests
  // call the wrong members. HostMistakesAreErrorsNotCrashes uses 32 as the first number past the
  // end.
  kRecordNo = 1, kPageSize, kFieldValue, kRowNo, kResult, kLength, kJapan1, kJapan2, kJapan3, kJapan4,
  kSearchWord, kSearchOrder, kInitial, kSearchZhuYin, kGetFieldValue2, kGetFieldValue, kExGetRecord,
  kSearchPinYin, kGetImageBuff, kGetHeadBuff, kSearchStroke, kGetVoiceBuff, kGetRad, kGetZhuYin,
  kSearchZhuYinForigen, kSearchRadStroke, kGetJapanVoice, kSearchYinDu, kSearchXunDu, kGetUnicode,
  kSearchWordPage,
};

Variant S(std::u16string s) { return Variant::Bstr(std::move(s)); }
// Character codes pass through here too, and those above 0x7FFF turn negative: 0x99ac (39340)
// travels as -26196. The sixteen bits survive, and the searches by character rely on that.
Variant I2(int v) { return Variant::I2(static_cast<int16_t>(v)); }
Variant I4(int32_t v) { return Variant::I4(v); }
Variant B(bool v) { return Variant::Bool(v); }

// Gives each test its own dictionary, registry store, disc drive setting and message recorder,
// then drives the control through Invoke alone. A search leaves a result document inside the
// control; Field and the property readers then look at what the last call left, so their order
// after a call matters.
class VelSearchContract : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(tmp_.path().empty());
    ASSERT_TRUE(BuildDictionary(tmp_.path(), &dict_));
    // Register the library in this test's store, as regsvr32 would.
    const char* bin = std::getenv("ETOVASK_BIN_DIR");
    ASSERT_NE(bin, nullptr);
    // RTLD_NOW resolves the library's symbols at load time, so a missing one fails here with the
    // text of dlerror and not later in the middle of a test.
    void* lib = ::dlopen((std::string(bin) + "/libVelSearch.so").c_str(), RTLD_NOW);
    ASSERT_NE(lib, nullptr) << ::dlerror();
    auto reg = reinterpret_cast<int32_t (*)()>(::dlsym(lib, "DllRegisterServer"));
    ASSERT_NE(reg, nullptr);
    // Registration writes to the store that registry_ has already pointed into the temporary
    // folder, since the fixture's members are built before SetUp runs.
    ASSERT_EQ(reg(), platform::S_OK);
  }

  // Chooses the local or the network road. The tests call it before Create, so the control finds
  // the value in place whenever it reads it.
  void SetVersion(const std::string& version) {
    platform::RegKey key;
    ASSERT_EQ(key.Create("HKLM\\SOFTWARE\\Velnor\\e-Tovask Dict"), platform::RegStatus::kOk);
    ASSERT_EQ(key.SetString("Version", version), platform::RegStatus::kOk);
  }

  // The new control is made before the assignment releases the one ctl_ held, so two exist for a
  // moment. A test that needs the old one gone first must reset ctl_ itself.
  void Create() {
    std::string error;
    ctl_ = platform::CreateControl(kProgId, &error);
    ASSERT_NE(ctl_, nullptr) << error;
  }
  void CreateAndInitial() {
    Create();
    ASSERT_TRUE(Call(kInitial, {S(platform::Utf8ToUtf16(dict_.dict))}).boolean());
  }

  // Checks only that the call was dispatched. A method that refuses its input still gives kOk here
  // and reports the refusal in the returned Variant, which Ok reads as a boolean.
  Variant Call(platform::DISPID id, std::vector<Variant> args) {
    Variant r;
    EXPECT_EQ(ctl_->Invoke(id, platform::DISPATCH_METHOD, args, &r), platform::InvokeStatus::kOk) << id;
    return r;
  }
  bool Ok(platform::DISPID id, std::vector<Variant> args) { return Call(id, std::move(args)).boolean(); }
  Variant Get(platform::DISPID id) {
    Variant r;
    EXPECT_EQ(ctl_->Invoke(id, platform::DISPATCH_PROPERTYGET, {}, &r), platform::InvokeStatus::kOk) << id;
    return r;
  }
  int32_t Long(platform::DISPID id) { return Get(id).i4(); }
  std::u16string Text(platform::DISPID id) { return Get(id).bstr(); }
  std::u16string Field(int32_t result_no, int field) {
    if (!Ok(kGetFieldValue2, {I4(result_no), I2(field)})) return u"<none>";
    return Text(kFieldValue);
  }
  // The slot supplies only the address; the size comes from the control's Length property. Call it
  // before another request changes Length, or the copy gets the wrong size.
  std::vector<uint8_t> SlotBytes(const platform::BufferSlot& slot) {
    const auto* p = static_cast<const uint8_t*>(slot.block());
    if (p == nullptr) return {};
    return std::vector<uint8_t>(p, p + Long(kLength));
  }

  // Declaration order matters. tmp_ comes first because the two environment settings below build
  // their values from its path, and it is destroyed last, so the folder outlives everything that
  // uses it.
  TempDir tmp_;
  ScopedEnv registry_{"ETOVASK_REGISTRY_ROOT", tmp_.path() + "/registry"};
  // Every test starts with no disc in the drive. A test inserts one by declaring another ScopedEnv
  // for the same variable, which puts the former value back when its scope ends.
  ScopedEnv drive_{"ETOVASK_DISC_ROOTS", tmp_.path() + "/empty-drive"};
  platform::RecordingMessageSink messages_;
  DictionaryFolders dict_;
  // Declared last of the fixture's members and so released first, while the environment settings,
  // the message recorder and the folder still exist.
  std::unique_ptr<platform::ControlObject> ctl_;
};

// RecordNo is the total number of hits and PageSize the number of rows delivered: start 0 with
// length 3 gives 4 and 3. Start 3 with the same length leaves only row 4, which keeps its number,
// so row 1 can no longer be read.
TEST_F(VelSearchContract, PinyinSearchGivesCountAndRowsInUnionOrder) {
  CreateAndInitial();
  ASSERT_TRUE(Ok(kSearchPinYin, {S(u"ma3"), I4(0), I4(3)}));
  EXPECT_EQ(Long(kRecordNo), 4);
  EXPECT_EQ(Long(kPageSize), 3);
  EXPECT_EQ(Field(1, 16), u"ma3");
  // RowNo names the dictionary record behind the row just read, not its position 1 in the result.
  EXPECT_EQ(Long(kRowNo), kMa);
  EXPECT_EQ(Field(2, 2), u"0-5abd");
  EXPECT_EQ(Field(3, 2), u"0-55ce");
  EXPECT_EQ(Field(4, 2), u"<none>") << "only three rows were asked for";
  // The fourth reading column's new hit comes after the others, though its record is lower.
  ASSERT_TRUE(Ok(kSearchPinYin, {S(u"ma3"), I4(3), I4(3)}));
  EXPECT_EQ(Field(4, 2), u"0-4e01");
  EXPECT_EQ(Field(1, 2), u"<none>");
  EXPECT_TRUE(messages_.requests().empty());
}

// The arguments are character, relation, length, start, while the reading searches take start
// before length. The calls with 3 and 0 would ask for no rows at all if the last two were swapped.
TEST_F(VelSearchContract, WordSearchesTakeLengthBeforeStart) {
  CreateAndInitial();
  // 台 with the relation of its variant 臺: two hits; length 1, start 1 gives the second only.
  ASSERT_TRUE(Ok(kSearchWord, {I2(0x53f0), I4(1), I4(1), I4(1)}));
  EXPECT_EQ(Long(kRecordNo), 2);
  EXPECT_EQ(Long(kPageSize), 1);
  EXPECT_EQ(Field(1, 2), u"<none>");
  EXPECT_EQ(Field(2, 2), u"0-81fa");
  // The variant's hits follow the character's own, though its record comes first.
  ASSERT_TRUE(Ok(kSearchWord, {I2(0x81fa), I4(1), I4(3), I4(0)}));
  EXPECT_EQ(Field(1, 2), u"0-81fa");
  EXPECT_EQ(Field(2, 2), u"0-53f0");
  ASSERT_TRUE(Ok(kSearchWord, {I2(0x4e00), I4(1), I4(3), I4(0)}));
  EXPECT_EQ(Long(kRecordNo), 1) << "a character the variant table does not list";
  ASSERT_TRUE(Ok(kSearchWord, {I2(0x53f0), I4(0), I4(3), I4(0)}));
  EXPECT_EQ(Long(kRecordNo), 1) << "no relation, no variants";
  // The page form takes three characters ahead of the relation. The zero in the first place adds
  // no hit, so the two real characters give a count of 2, in the order passed.
  ASSERT_TRUE(Ok(kSearchWordPage, {I2(0), I2(0x4e00), I2(0x99ac), I4(0), I4(3), I4(0)}));
  EXPECT_EQ(Long(kRecordNo), 2);
  EXPECT_EQ(Field(1, 2), u"0-4e00");
  EXPECT_EQ(Field(2, 2), u"0-99ac");
}

TEST_F(VelSearchContract, StrokeRadicalAndOrderSearches) {
  CreateAndInitial();
  // Each entry checks the total and the first row, so both matching and order are covered. For the
  // radical search the two numbers after the radical are the ends of a range of residual strokes:
  // 0 to 0 finds one record under 4e00, 0 to 4 finds three and still starts with the same one. The
  // text 3107311a02c7 is ㄇㄚˇ written as four hex digits a character, hence the same four hits as
  // the line above it.
  struct Case {
    platform::DISPID id;
    std::vector<Variant> args;
    int32_t hits;
    std::u16string first_code;
  } cases[] = {
      {kSearchStroke, {I2(13), B(false), I4(0), I4(3)}, 2, u"0-5abd"},
      {kSearchStroke, {I2(3), B(true), I4(0), I4(3)}, 1, u"0-99ac"},
      {kSearchRadStroke, {I2(0x4e00), I2(0), I2(0), B(false), I4(0), I4(3)}, 1, u"0-4e00"},  // residual 0
      {kSearchRadStroke, {I2(0x4e00), I2(0), I2(4), B(false), I4(0), I4(3)}, 3, u"0-4e00"},
      {kSearchRadStroke, {I2(0x53e3), I2(0), I2(3), B(false), I4(0), I4(3)}, 1, u"0-53f0"},
      {kSearchRadStroke, {I2(0x9a6c), I2(0), I2(0), B(true), I4(0), I4(3)}, 1, u"0-99ac"},
      {kSearchOrder, {S(u"1211"), B(false), I4(0), I4(3)}, 1, u"0-99ac"},
      {kSearchOrder, {S(u"12"), B(true), I4(0), I4(3)}, 3, u"0-4e01"},
      {kSearchZhuYin, {S(u"ㄇㄚˇ"), I4(0), I4(3)}, 4, u"0-99ac"},
      {kSearchZhuYinForigen, {S(u"3107311a02c7"), I4(0), I4(3)}, 4, u"0-99ac"},
      {kSearchYinDu, {S(u"\u3000イチ "), I4(0), I4(3)}, 1, u"\u4e00"},
      {kSearchXunDu, {S(u"うま"), I4(0), I4(3)}, 1, u"\u99ac"},
      {kSearchXunDu, {S(u"ま"), I4(0), I4(3)}, 1, u"\u99ac"},
  };
  for (Case& c : cases) {
    // Failures inside Field and Long are reported at the helpers' own lines; the trace adds the
    // DISPID of the case that was running.
    SCOPED_TRACE(c.id);
    ASSERT_TRUE(Ok(c.id, c.args));
    EXPECT_EQ(Long(kRecordNo), c.hits);
    // Dictionary rows carry the code in field 2; the Japanese table its character in field 1.
    EXPECT_EQ(Field(1, c.id == kSearchYinDu || c.id == kSearchXunDu ? 1 : 2), c.first_code);
  }
}

// ExGetRecord replaces the search result with a document of one row, so the readers that follow
// address row 1, whatever place the record had among the hits.
TEST_F(VelSearchContract, RecordReadersAfterExGetRecord) {
  CreateAndInitial();
  ASSERT_TRUE(Ok(kSearchPinYin, {S(u"ma3"), I4(0), I4(3)}));
  EXPECT_EQ(Long(kRecordNo), 4);
  ASSERT_TRUE(Ok(kExGetRecord, {I4(kMa)}));
  EXPECT_EQ(Long(kRecordNo), 1) << "the one-row document's count replaces the search's";
  EXPECT_EQ(Long(kPageSize), 1);
  EXPECT_EQ(Field(1, 3), u"馬 text3");
  EXPECT_EQ(Field(1, 15), u"1211254444");
  EXPECT_EQ(Field(1, 17), u"ㄇㄚˇ");
  // GetFieldValue is given the record number kMa, where GetFieldValue2 takes the position of a row
  // in the held document.
  EXPECT_TRUE(Ok(kGetFieldValue, {I4(kMa), I2(4)}));
  EXPECT_EQ(Text(kFieldValue), u"馬 text4");
  EXPECT_TRUE(Ok(kGetRad, {I4(1), B(true)}));
  EXPECT_EQ(Text(kFieldValue), u"9a6c");
  EXPECT_TRUE(Ok(kGetRad, {I4(1), B(false)}));
  EXPECT_EQ(Text(kFieldValue), u"99ac");
  EXPECT_TRUE(Ok(kGetZhuYin, {I4(1), I2(1)}));
  // The codes come out without leading zeros: ˇ is 2c7 here but 02c7 in the text the search
  // accepts. This output therefore cannot be cut into groups of four digits.
  EXPECT_EQ(Text(kFieldValue), u"3107311a2c7");
  EXPECT_FALSE(Ok(kGetZhuYin, {I4(1), I2(2)})) << "an empty reading field writes no field";
  EXPECT_EQ(Call(kGetUnicode, {I4(1)}).i4(), 0) << "field 1 is a five-digit entry number";
  ASSERT_TRUE(Ok(kExGetRecord, {I4(kYi)}));
  // The answer is the code of the digit character, 0x31, and not the number 1.
  EXPECT_EQ(Call(kGetUnicode, {I4(1)}).i4(), u'1');
  EXPECT_EQ(Long(kRowNo), kYi);
  // A record beyond the table gives a row without fields.
  ASSERT_TRUE(Ok(kExGetRecord, {I4(999)}));
  EXPECT_FALSE(Ok(kGetFieldValue2, {I4(1), I2(1)}));
  EXPECT_EQ(Long(kRowNo), 999);
}

TEST_F(VelSearchContract, JapaneseReadingsLeaveTheHeldDocument) {
  CreateAndInitial();
  ASSERT_TRUE(Ok(kSearchPinYin, {S(u"yi1"), I4(0), I4(3)}));
  ASSERT_TRUE(Ok(kGetJapanVoice, {I2(0x4e00)}));
  EXPECT_EQ(Text(kJapan1), u" イチ ");
  EXPECT_EQ(Text(kJapan2), u" イツ ");
  EXPECT_EQ(Text(kJapan3), u" ひと ");
  EXPECT_EQ(Text(kJapan4), u"");
  // This row must still come from the yi1 search. Had the Japanese lookup replaced the held
  // document, the field would be missing or belong to something else.
  EXPECT_EQ(Field(1, 16), u"yi1");
  ASSERT_TRUE(Ok(kGetJapanVoice, {I2(0x4e01)}));
  EXPECT_EQ(Text(kJapan1), u"") << "a character without readings empties all four";
}

TEST_F(VelSearchContract, InputLimitsAtTheInterface) {
  CreateAndInitial();
  // Pairs of inputs stand on either side of each limit: 7 and 8 characters for pinyin, 5 and 6 for
  // zhuyin, 99 and 100 for stroke order. The two Japanese limits agree with 20 bytes when a kana
  // counts as two: ten kana fit and one more letter does not, just as 20 letters fit and 21 do
  // not.
  struct Case {
    platform::DISPID id;
    std::u16string text;
    bool ok;
  } cases[] = {
      {kSearchPinYin, u"zhuang4", true},       {kSearchPinYin, u"zhuang44", false},
      {kSearchZhuYin, u"ㄓㄨㄤˋ1", true},        {kSearchZhuYin, u"ㄓㄨㄤˋ12", false},
      {kSearchOrder, std::u16string(99, u'1'), true}, {kSearchOrder, std::u16string(100, u'1'), false},
      {kSearchYinDu, std::u16string(10, u'イ'), true}, {kSearchYinDu, std::u16string(10, u'イ') + u"a", false},
      {kSearchXunDu, std::u16string(20, u'a'), true}, {kSearchXunDu, std::u16string(21, u'a'), false},
  };
  for (Case& c : cases) {
    // Each round starts again from a known document of four hits. Without it, the check after a
    // refused call would see whatever the previous accepted case had left.
    ASSERT_TRUE(Ok(kSearchPinYin, {S(u"ma3"), I4(0), I4(3)}));
    std::vector<Variant> args = {S(c.text), I4(0), I4(3)};
    // The stroke order search has a flag between its text and the start, so the common three
    // arguments would be a wrong count for it.
    if (c.id == kSearchOrder) args = {S(c.text), B(false), I4(0), I4(3)};
    EXPECT_EQ(Ok(c.id, args), c.ok) << c.id << " " << c.text.size();
    if (!c.ok) {
      EXPECT_EQ(Long(kRecordNo), 4);
      EXPECT_EQ(Field(1, 16), u"ma3") << "the earlier document is kept";
    }
  }
  // Unlike the refusals in the loop, this one loses the held ma3 document, which the next line
  // confirms by failing to read row 1.
  EXPECT_FALSE(Ok(kSearchZhuYinForigen, {S(u"31073"), I4(0), I4(3)}));
  EXPECT_FALSE(Ok(kGetFieldValue2, {I4(1), I2(1)})) << "dropped before the check";
  // The empty reading is searched like any other: it finds the records with an empty reading.
  EXPECT_TRUE(Ok(kSearchZhuYinForigen, {S(u""), I4(0), I4(3)}));
  EXPECT_EQ(Long(kRecordNo), 8);
}

TEST_F(VelSearchContract, GlyphsAndVoicesReachTheSlots) {
  CreateAndInitial();
  platform::BufferSlot a, b;
  // The index maps to a plane and a four-digit code. Everything up to 0xFFFF stays in plane 0, and
  // 0x10000 is the first code of plane 2, so the key goes from 0-FFFF straight to 2-0000.
  struct Case {
    int32_t index;
    bool mainland;
    std::string key;
  } glyphs[] = {{0x4E00, false, "0-4E00"}, {0x10000, true, "2-0000"}, {0xFFFF, false, "0-FFFF"}};
  for (const Case& c : glyphs) {
    // The last argument is -77 here and 0 in the other calls; the glyph must arrive whatever it
    // holds.
    ASSERT_TRUE(Ok(kGetHeadBuff, {I4(c.index), B(c.mainland), I4(a.handle()), I4(-77)})) << c.key;
    EXPECT_EQ(Long(kResult), a.handle());
    EXPECT_EQ(SlotBytes(a), Glyph(c.key, c.mainland));
  }
  EXPECT_FALSE(Ok(kGetHeadBuff, {I4(0x4E01), B(false), I4(a.handle()), I4(0)})) << "no such glyph";
  // A failed request must clear Result, which still held the slot's handle from the glyph before.
  EXPECT_EQ(Long(kResult), 0);
  EXPECT_FALSE(Ok(kGetHeadBuff, {I4(0x4E00), B(false), I4(0), I4(0)})) << "handle 0";
  EXPECT_FALSE(Ok(kGetHeadBuff, {I4(0x4E00), B(false), I4(b.handle() + 1000), I4(0)})) << "unknown handle";

  // Blobs travel as whole units: "RIFFma3" (7 bytes) arrives padded to 10.
  ASSERT_TRUE(Ok(kGetVoiceBuff, {S(u"ma3"), I4(b.handle()), I4(0)}));
  // The 7 bytes fill four two-byte units, which makes 8, and one more unit follows, which makes
  // 10.
  EXPECT_EQ(Long(kLength), 10);
  std::vector<uint8_t> want = Voice("ma3");
  want.resize(10, 0);
  EXPECT_EQ(SlotBytes(b), want);
  // The slot still holds ma3 from the call before, so the null block below shows that a reading
  // without a recording empties the slot and does not leave the old sound in it.
  ASSERT_TRUE(Ok(kGetVoiceBuff, {S(u"xi1"), I4(b.handle()), I4(0)})) << "no recording is no failure";
  EXPECT_EQ(Long(kLength), 0);
  EXPECT_EQ(b.block(), nullptr);
  EXPECT_FALSE(Ok(kGetVoiceBuff, {S(u"zhuang44"), I4(b.handle()), I4(0)}));
}

TEST_F(VelSearchContract, RefusedVoiceRequestHandsNoDocumentToTheSoundControl) {
  // Without the sound database the request needs a database that is not open, and fails: the
  // sound control is handed nothing, least of all the engine's empty result document (text,
  // not a recording) as a WAVE image.
  ASSERT_EQ(std::remove((dict_.dict + "voice.vdb").c_str()), 0);
  // The control is created after the file is removed, so it cannot have opened the sound database
  // beforehand.
  CreateAndInitial();
  platform::BufferSlot b;
  EXPECT_FALSE(Ok(kGetVoiceBuff, {S(u"ma3"), I4(b.handle()), I4(0)}));
  EXPECT_EQ(Long(kLength), 0);
  EXPECT_EQ(b.block(), nullptr);
}

// A failure because of a missing disc puts the number of the disc wanted into Length as a negative
// value: -1 for the first, -2 for the second. The host can tell from it which disc to ask for.
TEST_F(VelSearchContract, DiscPromptInsertAndReinsert) {
  CreateAndInitial();
  platform::BufferSlot slot;
  auto image = [&](int32_t n, bool entry) { return Ok(kGetImageBuff, {I4(n), B(entry), I4(slot.handle()), I4(0)}); };

  EXPECT_FALSE(image(kEntryOnDisc1, true));
  EXPECT_EQ(Long(kLength), -1);
  EXPECT_FALSE(image(kPageOnDisc2, false));
  EXPECT_EQ(Long(kLength), -2);
  EXPECT_EQ(slot.block(), nullptr);

  // Stays in force to the end of the test. The inner scopes cover it with other values and uncover
  // them again in reverse, which plays out changing discs without creating the control anew.
  ScopedEnv disc1("ETOVASK_DISC_ROOTS", dict_.disc1);
  ASSERT_TRUE(image(kEntryOnDisc1, true));
  EXPECT_EQ(SlotBytes(slot), EntryImage(kEntryOnDisc1));
  ASSERT_TRUE(image(kPageOnDisc1, false));
  EXPECT_EQ(SlotBytes(slot), PageImage(kPageOnDisc1));
  EXPECT_FALSE(image(kEntryOnDisc2, true)) << "the other disc is in the drive";
  EXPECT_EQ(Long(kLength), -2);
  EXPECT_FALSE(image(kSharedPage, false)) << "a page two records share names no image";
  // The value is the one left by the request before. This failure has no disc to name and must not
  // overwrite it.
  EXPECT_EQ(Long(kLength), -2) << "a failure without a text keeps the code";
  ASSERT_TRUE(image(20, true)) << "an entry two records share gives the first one's";
  EXPECT_EQ(SlotBytes(slot), EntryImage(20));

  {
    ScopedEnv disc2("ETOVASK_DISC_ROOTS", dict_.disc2);
    ASSERT_TRUE(image(kEntryOnDisc2, true));
    EXPECT_EQ(SlotBytes(slot), EntryImage(kEntryOnDisc2));
    {
      ScopedEnv out("ETOVASK_DISC_ROOTS", tmp_.path() + "/empty-drive");
      EXPECT_FALSE(image(kPageOnDisc2, false)) << "taken out";
      EXPECT_EQ(Long(kLength), -2);
    }
    // Leaving the inner scope has restored disc2, the value found when that scope began, and the
    // same control must find the disc again.
    ASSERT_TRUE(image(kPageOnDisc2, false)) << "put back in";
    EXPECT_EQ(SlotBytes(slot), PageImage(kPageOnDisc2));
  }
}

// Image and glyph requests need databases that only Initial makes known, so they fail and the slot
// stays empty. A search in the same state succeeds with a count of 0.
TEST_F(VelSearchContract, BeforeInitialNothingIsConfigured) {
  Create();
  platform::BufferSlot slot;
  EXPECT_FALSE(Ok(kGetImageBuff, {I4(1), B(true), I4(slot.handle()), I4(0)}));
  EXPECT_EQ(slot.block(), nullptr);
  EXPECT_FALSE(Ok(kGetHeadBuff, {I4(0x4e00), B(true), I4(slot.handle()), I4(0)}));
  EXPECT_TRUE(Ok(kSearchPinYin, {S(u"ma3"), I4(0), I4(3)})) << "an empty answer is an answer";
  EXPECT_EQ(Long(kRecordNo), 0);
}

TEST_F(VelSearchContract, InitialPathLimitAndMissingConfig) {
  Create();
  // One slash and 260 letters make 261 bytes, one over the limit. The path on the next line has 1
  // + 258 + 1 = 260 and is accepted, although no such folder exists.
  EXPECT_FALSE(Ok(kInitial, {S(u"/" + std::u16string(260, u'p'))}));
  EXPECT_TRUE(Ok(kInitial, {S(u"/" + std::u16string(258, u'p') + u"/")})) << "260 bytes, no config.ini there";
  // Without config.ini there is one database and no image database to ask.
  platform::BufferSlot slot;
  EXPECT_FALSE(Ok(kGetImageBuff, {I4(kPageOnDisc1), B(false), I4(slot.handle()), I4(0)}));
  EXPECT_EQ(slot.block(), nullptr);
  EXPECT_EQ(Long(kResult), 0);
  EXPECT_TRUE(Ok(kSearchPinYin, {S(u"ma3"), I4(0), I4(3)}));
  EXPECT_EQ(Long(kRecordNo), 0);
  // A second Initial loads the configuration of the folder it names.
  EXPECT_TRUE(Ok(kInitial, {S(platform::Utf8ToUtf16(dict_.dict))}));
  EXPECT_TRUE(Ok(kSearchPinYin, {S(u"ma3"), I4(0), I4(3)}));
  EXPECT_GT(Long(kRecordNo), 0);
}

// Only the exact text CLIENT selects the network; a different case or a trailing space leaves the
// control on the local road. The dictionary folder is valid in every round, so a failure can only
// come from the road chosen.
TEST_F(VelSearchContract, VersionChoosesTheRoad) {
  struct Case {
    const char* version;
    bool network;
  } cases[] = {{"CLIENT", true}, {"client", false}, {"CLIENT ", false}, {"DESKTOP", false}};
  for (const Case& c : cases) {
    SetVersion(c.version);
    Create();
    bool initial = Ok(kInitial, {S(platform::Utf8ToUtf16(dict_.dict))});
    // The network road has no RootPath to find its server by, and never falls back.
    EXPECT_EQ(initial, !c.network) << c.version;
    EXPECT_EQ(Ok(kSearchPinYin, {S(u"ma3"), I4(0), I4(3)}), !c.network) << c.version;
  }
  EXPECT_TRUE(messages_.requests().empty()) << "an ordinary start reports nothing";
}

// A loopback port that nothing listens on.
uint16_t ClosedPort() {
  // Binding with port 0 lets the system pick a free port, and getsockname reads back which one.
  // The socket never listens and is closed before returning. If either call fails the result is 0.
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof a;
  uint16_t port = 0;
  if (::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) == 0) {
    port = ntohs(a.sin_port);
  }
  ::close(fd);
  return port;
}

TEST_F(VelSearchContract, NetworkRoadNeverFallsBackToTheLocalOne) {
  SetVersion("CLIENT");
  const std::string install = tmp_.path() + "/install/";
  std::filesystem::create_directories(install);
  {
    platform::RegKey key;
    ASSERT_EQ(key.Open("HKLM\\SOFTWARE\\Velnor\\e-Tovask Dict", platform::RegKey::kWrite), platform::RegStatus::kOk);
    ASSERT_EQ(key.SetString("RootPath", install), platform::RegStatus::kOk);
  }
  ScopedEnv port("ETOVASK_RPC_PORT", std::to_string(ClosedPort()));
  // Keeps the round with an unreachable server short.
  ScopedEnv timeout("ETOVASK_RPC_CONNECT_TIMEOUT_MS", "500");
  struct Case {
    const char* server_ip;
    bool initial;
  } cases[] = {
      {"", false},                 // no address: no binding
      {"127.0.0.1", false},        // bound, but the server is down: the binding stays
      {"127.0.0.1/evil", false},   // not a host: refused before any binding is made
  };
  for (const Case& c : cases) {
    // The temporary stream closes at the end of the statement, so the file is complete before
    // Create and Initial can read it. Opening it also discards the previous round's address.
    std::ofstream(install + "userinfo.ini") << "[SERVERINFO]\r\nServerIP=" << c.server_ip << "\r\n";
    Create();
    // The folder passed here holds a working dictionary, so a fall back to the local road would
    // show up as a success.
    EXPECT_EQ(Ok(kInitial, {S(platform::Utf8ToUtf16(dict_.dict))}), c.initial) << c.server_ip;
    EXPECT_FALSE(Ok(kSearchPinYin, {S(u"ma3"), I4(0), I4(3)})) << c.server_ip;
    EXPECT_FALSE(Ok(kGetFieldValue2, {I4(1), I2(16)}));
    platform::BufferSlot slot;
    // The return value is left unchecked on purpose of the slot check: what matters is that no
    // block arrives.
    Ok(kGetImageBuff, {I4(1), B(true), I4(slot.handle()), I4(0)});
    EXPECT_EQ(slot.block(), nullptr);
  }
  EXPECT_TRUE(messages_.requests().empty());
}

// A dictionary server that answers every search and record request with an empty document whose
// hit count is its own tag, and a reading without a recording with an empty block.
class TaggedServer : public search_rpc::SearchServerHandler {
 public:
  // Port 0 asks for any free port, which port() then reports. Callers must look at listening()
  // first, because the server is started only if Listen succeeded.
  TaggedServer(const char* address, uint16_t port, int tag) : tag_(tag) {
    std::string error;
    listening_ = server_.Listen(address, port, &error);
    if (listening_) server_.Start();
  }
  bool listening() const { return listening_; }
  uint16_t port() const { return server_.port(); }

  bool RemoteGetRecord(int32_t, search_rpc::TextReply* reply) override { return Tagged(reply); }
  bool RemoteSearchPinYin(const std::u16string&, int32_t, int32_t, search_rpc::TextReply* reply) override {
    return Tagged(reply);
  }
  // Sets present even when there are no bytes, which tells a reading without a recording apart
  // from a failed request.
  bool RemoteGetVoiceBuff(const std::u16string& reading, search_rpc::ByteReply* reply) override {
    reply->present = true;
    if (reading == u"ma3") reply->bytes = {'R', 'I', 'F', 'F'};
    return true;
  }

 private:
  // Builds a document with no rows whose count is the tag, so RecordNo shows which server
  // answered. The units end with a zero, added after the text.
  bool Tagged(search_rpc::TextReply* reply) {
    const std::u16string doc = MakeDoc({}, Num(tag_));
    reply->present = true;
    reply->units.assign(doc.begin(), doc.end());
    reply->units.push_back(u'\0');
    return true;
  }

  const int tag_;
  bool listening_ = false;
  search_rpc::RpcServer server_{this};
};

class NetworkContract : public VelSearchContract {
 protected:
  // The base set-up must come first, since it prepares the dictionary and the registration; only
  // then is the installation switched to the network road and given a RootPath.
  void SetUp() override {
    VelSearchContract::SetUp();
    SetVersion("CLIENT");
    std::filesystem::create_directories(install_);
    platform::RegKey key;
    ASSERT_EQ(key.Open("HKLM\\SOFTWARE\\Velnor\\e-Tovask Dict", platform::RegKey::kWrite), platform::RegStatus::kOk);
    ASSERT_EQ(key.SetString("RootPath", install_), platform::RegStatus::kOk);
  }
  void SetServerIp(const std::string& ip) {
    std::ofstream(install_ + "userinfo.ini") << "[SERVERINFO]\r\nServerIP=" << ip << "\r\n";
  }
  // The hit count the server behind the control answers with; -1 when the search fails.
  int32_t ServerTag() { return Ok(kSearchPinYin, {S(u"ma3"), I4(0), I4(3)}) ? Long(kRecordNo) : -1; }
  // A server on a free loopback port, with ServerIP and the port pointing at it.
  void Serve(int tag) {
    // The port is known only once the server listens, so the environment variable is set
    // afterwards. That is also why port_ is an optional and not an ordinary member.
    server_ = std::make_unique<TaggedServer>("127.0.0.1", 0, tag);
    ASSERT_TRUE(server_->listening());
    port_.emplace("ETOVASK_RPC_PORT", std::to_string(server_->port()));
    SetServerIp("127.0.0.1");
  }

  // Base members are built before these, so tmp_ already has its path. They are also destroyed
  // before the base's, so the server stops before ctl_ is released.
  std::string install_ = tmp_.path() + "/install/";
  std::unique_ptr<TaggedServer> server_;
  std::optional<ScopedEnv> port_;
};

TEST_F(NetworkContract, SecondInitialReadsServerIpAndBindsAgain) {
  TaggedServer first("127.0.0.1", 0, 1);
  ASSERT_TRUE(first.listening());
  // The second server on another loopback address, on the same port: only ServerIP tells them
  // apart.
  TaggedServer second("127.0.0.2", first.port(), 2);
  if (!second.listening()) GTEST_SKIP() << "127.0.0.2 port " << first.port() << " is taken";
  ScopedEnv port("ETOVASK_RPC_PORT", std::to_string(first.port()));
  SetServerIp("127.0.0.1");
  Create();
  // The network road accepts an empty folder, because the server's address comes from userinfo.ini
  // under RootPath.
  ASSERT_TRUE(Ok(kInitial, {S(u"")}));
  EXPECT_EQ(ServerTag(), 1);
  SetServerIp("127.0.0.2");
  ASSERT_TRUE(Ok(kInitial, {S(u"")}));
  EXPECT_EQ(ServerTag(), 2);
  // An address that is not a host leaves no binding behind.
  SetServerIp("127.0.0.1/x");
  EXPECT_FALSE(Ok(kInitial, {S(u"")}));
  // The answer must be -1 and not 2: a failed Initial also gives up the binding that worked until
  // then.
  EXPECT_EQ(ServerTag(), -1);
}

TEST_F(NetworkContract, DestroyingTheControlFreesTheBinding) {
  ASSERT_NO_FATAL_FAILURE(Serve(7));
  CreateAndInitial();
  EXPECT_EQ(ServerTag(), 7);
  // Released explicitly so that the old control is gone before Create makes the next one; the new
  // one must not inherit its binding.
  ctl_.reset();
  Create();
  EXPECT_EQ(ServerTag(), -1) << "a control that never called Initial has no binding";
  ASSERT_TRUE(Ok(kInitial, {S(u"")}));
  EXPECT_EQ(ServerTag(), 7);
}

TEST_F(NetworkContract, AReadingWithoutARecordingIsAnEmptySuccess) {
  ASSERT_NO_FATAL_FAILURE(Serve(7));
  CreateAndInitial();
  platform::BufferSlot slot;
  ASSERT_TRUE(Ok(kGetVoiceBuff, {S(u"ma3"), I4(slot.handle()), I4(0)}));
  // The four bytes arrive without the padding that the local road adds to its recordings.
  EXPECT_EQ(SlotBytes(slot), (std::vector<uint8_t>{'R', 'I', 'F', 'F'}));
  ASSERT_TRUE(Ok(kGetVoiceBuff, {S(u"xyz9"), I4(slot.handle()), I4(0)}));
  EXPECT_EQ(Long(kLength), 0);
  EXPECT_EQ(Long(kResult), slot.handle());
  EXPECT_EQ(slot.block(), nullptr);
}

TEST_F(VelSearchContract, HostMistakesAreErrorsNotCrashes) {
  Create();
  Variant r;
  EXPECT_EQ(ctl_->Invoke(32, platform::DISPATCH_METHOD, {}, &r), platform::InvokeStatus::kUnknownMember);
  // GetFieldValue2 takes a row and a field, so a single argument is refused before the method
  // runs.
  std::vector<Variant> one = {I4(1)};
  EXPECT_EQ(ctl_->Invoke(kGetFieldValue2, platform::DISPATCH_METHOD, one, &r), platform::InvokeStatus::kBadArgCount);
  EXPECT_EQ(ctl_->Invoke(platform::DISPID_ABOUTBOX, platform::DISPATCH_METHOD, {}, &r), platform::InvokeStatus::kOk);
  ASSERT_EQ(messages_.requests().size(), 1u);
  EXPECT_EQ(messages_.requests()[0].text, u"VelSearch Control, Version 1.0");
  // Properties are the host's to write; a write changes nothing else.
  std::vector<Variant> v = {I4(5)};
  EXPECT_EQ(ctl_->Invoke(kRecordNo, platform::DISPATCH_PROPERTYPUT, v, nullptr), platform::InvokeStatus::kOk);
  EXPECT_EQ(Long(kRecordNo), 5);
}

}  // namespace
