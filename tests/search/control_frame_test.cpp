// The control's own behaviour over a scripted road: input limits, argument order, the held
// document and its counts, the readers through the control, and the buffer hand-off.
#include "search/vel_search_ctrl.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <new>
#include <utility>
#include <map>

#include "doc_builder.h"
#include "platform/codepage.h"
#include "platform/slots.h"
#include "search/local_query.h"

using namespace velsearch;
using velsearch_test::MakeDoc;

namespace {

// One request as the road received it: the override's name, its text (empty where it takes none)
// and its numbers in the override's own parameter order, widened to int64 so that one vector
// compares with any of them.
struct Call {
  std::string method;
  std::u16string text;
  std::vector<int64_t> args;
};

Block BytesBlock(const std::string& bytes) { return Block::CopyOf(bytes.data(), bytes.size()); }

// Lays the text out as UTF-16, low byte first, with a two-byte zero at the end: u"請" (U+8ACB)
// becomes CB 8A 00 00. An empty text still gives a block of two bytes, so an empty prompt differs
// from no block at all.
Block TextBlock(const std::u16string& text) {
  std::string bytes;
  for (char16_t u : text) {
    bytes.push_back(static_cast<char>(u & 0xFF));
    bytes.push_back(static_cast<char>(u >> 8));
  }
  bytes.append(2, '\0');
  return BytesBlock(bytes);
}

// A road with no dictionary behind it. Its overrides log their arguments through Record and answer
// from the public fields, which a test changes between calls to choose success, failure, a missing
// document or a kind of image reply.
class ScriptedRoad : public SearchRoad {
 public:
  // Not owned: the vector belongs to the fixture or the test and must outlive the road, which
  // writes to it on every request it logs.
  std::vector<Call>* calls;
  bool answer = true;
  // The last two arguments are the counts the control shows as dwRecordNo and dwPageSize, so a
  // search with this document sets them to 5 and 3. Tests also look for field 16 to tell that this
  // document is still held.
  Document doc = MakeDoc({{11, 1, {{1, u"1"}, {16, u"ma3"}}}}, u"5", u"3");
  ImageReply::Kind image_kind = ImageReply::kImage;
  std::u16string image_text;
  bool initial_answer = true;
  std::function<void()> during_call;  // runs inside every glyph request, when set

  explicit ScriptedRoad(std::vector<Call>* c) : calls(c) {}

  // Copies the scripted document out even when answer is false. A failed search therefore hands
  // the control a filled document, and the tests can see that the control goes by the result and
  // holds nothing.
  bool Record(std::string m, std::u16string_view text, std::vector<int64_t> args, Document* out) {
    calls->push_back({std::move(m), std::u16string(text), std::move(args)});
    if (out) *out = doc;
    return answer;
  }
  // Record's own result is dropped here: initial_answer is separate from answer, so a test can
  // fail the preparation without failing the searches.
  bool Initial(std::u16string_view path) override { Record("Initial", path, {}, nullptr); return initial_answer; }
  bool SearchWord(char16_t w, int32_t t, int32_t s, int32_t l, Document* d) override { return Record("SearchWord", u"", {w, t, s, l}, d); }
  bool SearchWordPage(char16_t a, char16_t b, char16_t c, int32_t t, int32_t s, int32_t l, Document* d) override {
    return Record("SearchWordPage", u"", {a, b, c, t, s, l}, d);
  }
  bool SearchOrder(std::u16string_view x, int32_t n, int32_t s, int32_t l, Document* d) override { return Record("SearchOrder", x, {n, s, l}, d); }
  bool SearchZhuYin(std::u16string_view x, int32_t s, int32_t l, Document* d) override { return Record("SearchZhuYin", x, {s, l}, d); }
  bool SearchPinYin(std::u16string_view x, int32_t s, int32_t l, Document* d) override { return Record("SearchPinYin", x, {s, l}, d); }
  bool SearchStroke(int16_t k, int32_t n, int32_t s, int32_t l, Document* d) override { return Record("SearchStroke", u"", {k, n, s, l}, d); }
  bool SearchRadStroke(char16_t r, int16_t a, int16_t b, int32_t n, int32_t s, int32_t l, Document* d) override {
    return Record("SearchRadStroke", u"", {r, a, b, n, s, l}, d);
  }
  bool SearchYinDu(std::u16string_view x, int32_t s, int32_t l, Document* d) override { return Record("SearchYinDu", x, {s, l}, d); }
  bool SearchXunDu(std::u16string_view x, int32_t s, int32_t l, Document* d) override { return Record("SearchXunDu", x, {s, l}, d); }
  bool throw_next = false;
  bool GetRecord(int32_t r, Document* d) override {
    // The exchange disarms the flag before throwing, so exactly one request fails. It throws ahead
    // of Record, so that request is not logged.
    if (std::exchange(throw_next, false)) throw std::bad_alloc();
    return Record("GetRecord", u"", {r}, d);
  }
  bool GetJapanVoice(char16_t c, Document* d) override { return Record("GetJapanVoice", u"", {c}, d); }
  // The answer field plays no part here; image_kind alone decides. With kNothing the block stays
  // as it was constructed, which is how a failure without a prompt looks to the control.
  ImageReply GetImage(int32_t index, bool entry) override {
    Record("GetImage", u"", {index, entry}, nullptr);
    ImageReply r;
    r.kind = image_kind;
    if (image_kind == ImageReply::kImage) r.block = BytesBlock("IMAGE" + std::to_string(index));
    if (image_kind == ImageReply::kText) r.block = TextBlock(image_text);
    return r;
  }
  bool GetHeadBuff(int32_t index, int32_t n, Block* b) override {
    Record("GetHeadBuff", u"", {index, n}, nullptr);
    // Runs after the request is logged and before the block exists, so a test can change the slots
    // while the control is in the middle of its call.
    if (during_call) during_call();
    if (answer) *b = BytesBlock("HEAD" + std::to_string(index));
    return answer;
  }
  bool GetVoiceBuff(std::u16string_view reading, Block* b) override {
    Record("GetVoiceBuff", reading, {}, nullptr);
    // The reading "none" leaves the block untouched and still returns answer: a success without a
    // recording, as opposed to a failure.
    if (reading != u"none") *b = BytesBlock("RIFF");
    return answer;
  }
};

// Three slots in the process's slot table; H(1)..H(3) are their handles.
class ControlTest : public ::testing::Test {
 protected:
  // The control takes ownership of the road, so the plain pointer is fetched before the move and
  // is valid only as long as ctrl_ lives. The false marks a local road; the network control in a
  // later test passes true.
  ControlTest() {
    auto road = std::make_unique<ScriptedRoad>(&calls);
    road_ = road.get();
    ctrl_ = std::make_unique<CVelSearchCtrl>(std::move(road), false);
  }
  std::string Ansi(std::u16string_view s) { return platform::ToAnsi(s); }
  // Reads a slot as its consumer would. The length comes from nLength, which belongs to the latest
  // hand-off, so this fits only the slot filled last. After a refused call it also shows that
  // nLength was left alone.
  std::string SlotText(int h) {
    const platform::SlotBlock b = platform::BlockInSlot(H(h));
    if (b.data == nullptr) return "<null>";
    // The block carries the size the control reported, so its consumer can bound its reads.
    EXPECT_EQ(b.size, std::optional<size_t>(ctrl_->nLength));
    return std::string(reinterpret_cast<const char*>(b.data), ctrl_->nLength);
  }

  std::vector<Call> calls;
  ScriptedRoad* road_;
  int32_t H(int n) const { return slots_[n - 1].handle(); }
  const void* Cell(int n) const { return slots_[n - 1].block(); }

  // Declared before ctrl_, as calls is: members go in reverse order, so the control is destroyed
  // first, while its slots and the road's log still exist.
  platform::BufferSlot slots_[3];
  std::unique_ptr<CVelSearchCtrl> ctrl_;
};

// The limits are counted after conversion to the ANSI code page, where a Zhuyin symbol or a kana
// takes two bytes: four symbols and a digit make 9 bytes and pass, five symbols make 10 and are
// refused.
TEST_F(ControlTest, InputLimitsCountAnsiBytes) {
  struct Case {
    const char* name;
    std::u16string arg;
    bool accepted;
  } cases[] = {
      {"SearchPinYin", u"zhuang4", true},            // 7 bytes
      {"SearchPinYin", u"zhuang44", false},          // 8
      {"SearchZhuYin", u"ㄓㄨㄤˋ", true},             // 8 bytes in the ANSI code page
      {"SearchZhuYin", u"ㄓㄨㄤˋ1", true},            // 9
      {"SearchZhuYin", u"ㄓㄨㄤˋ12", false},          // 10
      {"SearchZhuYin", u"ㄔㄨㄤㄓˋ", false},          // five symbols, 10 bytes
      {"SearchOrder", std::u16string(99, u'1'), true},
      {"SearchOrder", std::u16string(100, u'1'), false},
      {"SearchYinDu", std::u16string(20, u'a'), true},
      {"SearchYinDu", std::u16string(21, u'a'), false},
      {"SearchXunDu", std::u16string(10, u'あ'), true},  // 20 bytes
      {"SearchXunDu", std::u16string(10, u'あ') + u"a", false},
  };
  for (const Case& c : cases) {
    // A document held from before must survive a refused argument, counts included.
    ASSERT_TRUE(ctrl_->ExGetRecord(1));
    // A planted value that the road never gives: its document counts 5. Afterwards 5 means the
    // search replaced the counts, and 77 means the refusal came before anything was touched.
    ctrl_->dwRecordNo = 77;
    // Forgets the ExGetRecord above, so the number of calls checked below is that of the search
    // alone.
    calls.clear();
    std::string arg = Ansi(c.arg);
    bool ok = false;
    std::string n = c.name;
    if (n == "SearchPinYin") ok = ctrl_->SearchPinYin(arg, 0, 3);
    if (n == "SearchZhuYin") ok = ctrl_->SearchZhuYin(arg, 0, 3);
    if (n == "SearchOrder") ok = ctrl_->SearchOrder(arg, 0, 0, 3);
    if (n == "SearchYinDu") ok = ctrl_->SearchYinDu(arg, 0, 3);
    if (n == "SearchXunDu") ok = ctrl_->SearchXunDu(arg, 0, 3);
    EXPECT_EQ(ok, c.accepted) << n << " " << arg.size();
    EXPECT_EQ(calls.size(), c.accepted ? 1u : 0u) << n;
    if (c.accepted) {
      EXPECT_EQ(ctrl_->dwRecordNo, 5);
    } else {
      EXPECT_EQ(ctrl_->dwRecordNo, 77);
      EXPECT_TRUE(ctrl_->GetFieldValue2(1, 16)) << "the earlier document is still readable";
    }
  }
  // Eight bytes of a voice reading are refused before anything is freed.
  EXPECT_FALSE(ctrl_->GetVoiceBuff("zhuang44", H(1), 0));
}

// Ten kana are 20 bytes and so pass the limit on the argument, yet the road gets only the first
// eight units. The cut is silent: the search still succeeds.
TEST_F(ControlTest, JapanReadingsAreCutToEightUnits) {
  ASSERT_TRUE(ctrl_->SearchYinDu(Ansi(u"あいうえおかきくけこ"), 0, 3));
  EXPECT_EQ(calls.back().text, u"あいうえおかきく");
}

// The control's own argument order differs between methods: SearchWord and SearchWordPage take the
// length before the start, the other searches the start first. The road gets start, then length,
// in each case.
TEST_F(ControlTest, ArgumentsReachTheRoadAsNamed) {
  ASSERT_TRUE(ctrl_->SearchWord(0x4e00, 5, 3, 6));  // length before start
  EXPECT_EQ(calls.back().args, (std::vector<int64_t>{0x4e00, 5, 6, 3}));
  // The three characters are narrowed to 16 bits, so -1 arrives as 0xFFFF while 0 stays 0. The
  // last two arguments, 3 and 9, arrive swapped as start 9 and length 3.
  ASSERT_TRUE(ctrl_->SearchWordPage(0, 0x4e00, -1, 0, 3, 9));
  EXPECT_EQ(calls.back().args, (std::vector<int64_t>{0, 0x4e00, 0xFFFF, 0, 9, 3}));
  ASSERT_TRUE(ctrl_->SearchRadStroke(0x6c34, 0, 4, -1, 3, 3));
  EXPECT_EQ(calls.back().args, (std::vector<int64_t>{0x6c34, 0, 4, -1, 3, 3}));
  ASSERT_TRUE(ctrl_->SearchStroke(12, 0, 6, 3));
  EXPECT_EQ(calls.back().args, (std::vector<int64_t>{12, 0, 6, 3}));
  ASSERT_TRUE(ctrl_->SearchOrder("1234", -1, 0, 3));
  EXPECT_EQ(calls.back().text, u"1234");
  EXPECT_EQ(calls.back().args, (std::vector<int64_t>{-1, 0, 3}));
}

// Each four hex digits make one unit, so twelve digits give three, and an empty argument is a
// valid empty reading that reaches the road. Unlike the refusals in the limits test, a refusal
// here costs the held document, because it is dropped before the argument is checked.
TEST_F(ControlTest, HexReadingDropsTheDocumentBeforeCheckingIt) {
  struct Case {
    std::string arg;
    bool ok;
    std::u16string searched;
  } cases[] = {
      {"3105311a02cb", true, u"\u3105\u311a\u02cb"},
      {"", true, u""},
      {"31053", false, u""},
      {std::string(40, '1'), false, u""},  // ten groups do not fit the reading
      {"31z5", false, u""},
  };
  for (const Case& c : cases) {
    ASSERT_TRUE(ctrl_->ExGetRecord(1));
    calls.clear();
    EXPECT_EQ(ctrl_->SearchZhuYinForigen(c.arg, 0, 3), c.ok) << c.arg;
    EXPECT_EQ(ctrl_->HasDocument(), c.ok) << c.arg;
    if (c.ok) {
      ASSERT_EQ(calls.size(), 1u);
      EXPECT_EQ(calls[0].method, "SearchZhuYin");
      EXPECT_EQ(calls[0].text, c.searched);
    } else {
      EXPECT_TRUE(calls.empty());
      EXPECT_FALSE(ctrl_->GetFieldValue2(1, 1));
    }
  }
}

TEST_F(ControlTest, HeldDocumentAndCounts) {
  road_->doc = MakeDoc({{3, 4, {{1, u"x"}}}}, u"12", u"3");
  ASSERT_TRUE(ctrl_->SearchPinYin("ma3", 3, 3));
  EXPECT_EQ(ctrl_->dwRecordNo, 12);
  EXPECT_EQ(ctrl_->dwPageSize, 3);
  // ExGetRecord replaces the counts with its one-row document's.
  road_->doc = MakeDoc({{3, 1, {{1, u"x"}, {4, u"d"}}}}, u"1", u"1");
  ASSERT_TRUE(ctrl_->ExGetRecord(3));
  EXPECT_EQ(ctrl_->dwRecordNo, 1);
  EXPECT_EQ(ctrl_->dwPageSize, 1);
  ASSERT_TRUE(ctrl_->GetFieldValue2(1, 4));
  EXPECT_EQ(ctrl_->wcFieldValue, "d");
  // A failed search keeps the counts but holds nothing.
  road_->answer = false;
  // The road has filled its output document here although it answers false, so HasDocument below
  // fails if the control keeps whatever came back.
  EXPECT_FALSE(ctrl_->SearchStroke(3, 0, 0, 3));
  EXPECT_EQ(ctrl_->dwRecordNo, 1);
  EXPECT_FALSE(ctrl_->HasDocument());
  EXPECT_FALSE(ctrl_->GetFieldValue2(1, 1));
  EXPECT_EQ(ctrl_->GetUnicode(1), 0);
  // A success without a document holds none and counts 0.
  road_->answer = true;
  road_->doc.reset();
  EXPECT_TRUE(ctrl_->SearchStroke(3, 0, 0, 3));
  EXPECT_EQ(ctrl_->dwRecordNo, 0);
  EXPECT_EQ(ctrl_->dwPageSize, 0);
}

// The bad_alloc must not leave the control: it becomes an ordinary false. The document held before
// is gone by then, and the next request works because the road throws only once.
TEST_F(ControlTest, ARoadThatRunsOutOfMemoryFailsTheCallOnly) {
  ASSERT_TRUE(ctrl_->ExGetRecord(1));
  road_->throw_next = true;
  EXPECT_FALSE(ctrl_->ExGetRecord(2));
  EXPECT_FALSE(ctrl_->HasDocument());
  EXPECT_TRUE(ctrl_->ExGetRecord(3));
}

// Rows 21 and 22 carry fields that fit and fields that do not: an empty radical reads as "0", one
// unit as its hex code, and two units are refused.
TEST_F(ControlTest, ReadersThroughTheControl) {
  road_->doc = MakeDoc({{21, 1, {{1, u"\u4e00"}, {6, u""}, {9, u"\u4e00"}, {17, u"\u3105\u311a\u02cb"}}},
                        {22, 2, {{1, u"abc"}, {6, u"\u4e00\u4e8c"}, {19, u"\u3105\u3105\u3105\u3105\u3105\u3105\u3105"}}}},
                       u"2");
  ASSERT_TRUE(ctrl_->SearchPinYin("yi1", 0, 3));
  EXPECT_TRUE(ctrl_->GetRad(1, 1));
  EXPECT_EQ(ctrl_->wcFieldValue, "0");
  EXPECT_TRUE(ctrl_->GetRad(1, 0));
  EXPECT_EQ(ctrl_->wcFieldValue, "4e00");
  EXPECT_FALSE(ctrl_->GetRad(2, 1));
  EXPECT_EQ(ctrl_->wcFieldValue, "4e00") << "a failed read leaves the value";
  // The row number follows the row that was found even though its value could not be read. In
  // contrast, the reading number 5 below is refused before dwRowNo is touched.
  EXPECT_EQ(ctrl_->dwRowNo, 22);
  ctrl_->dwRowNo = 0;
  EXPECT_FALSE(ctrl_->GetZhuYin(1, 5));
  EXPECT_EQ(ctrl_->dwRowNo, 0);
  EXPECT_TRUE(ctrl_->GetZhuYin(1, 1));
  // U+02CB is written without its leading zero, which gives eleven digits, while the argument of
  // SearchZhuYinForigen spells the same reading with 02cb. The two forms are not interchangeable.
  EXPECT_EQ(ctrl_->wcFieldValue, "3105311a2cb");
  EXPECT_FALSE(ctrl_->GetZhuYin(2, 2));  // seven units do not fit
  EXPECT_EQ(ctrl_->GetUnicode(1), 0x4e00);
  EXPECT_EQ(ctrl_->GetUnicode(2), 0);
  // GetFieldValue finds a row by the number it carries, here 21, where GetFieldValue2 takes its
  // position in the document, such as 1. No row carries 23, so the last read fails.
  EXPECT_TRUE(ctrl_->GetFieldValue(21, 1));
  EXPECT_EQ(ctrl_->wcFieldValue, Ansi(u"\u4e00"));
  EXPECT_FALSE(ctrl_->GetFieldValue(23, 1));
}

// Fields 2 to 5 of the reply fill wcJapanVoice1 to 4, and a missing field gives an empty string.
// The reply counts 1 row, so a dwRecordNo of 5 shows that the earlier search's document and counts
// were not replaced. A failed request leaves the four strings as they were.
TEST_F(ControlTest, JapanVoiceLeavesTheHeldDocumentAlone) {
  ASSERT_TRUE(ctrl_->SearchPinYin("ma3", 0, 3));
  road_->doc = MakeDoc({{1, 1, {{1, u"\u4e00"}, {2, u"イチ"}, {4, u"ひと"}}}}, u"1");
  ctrl_->wcJapanVoice3 = "old";
  ASSERT_TRUE(ctrl_->GetJapanVoice(0x4e00));
  EXPECT_EQ(ctrl_->wcJapanVoice1, Ansi(u"イチ"));
  EXPECT_EQ(ctrl_->wcJapanVoice2, "");
  EXPECT_EQ(ctrl_->wcJapanVoice3, Ansi(u"ひと"));
  EXPECT_EQ(ctrl_->wcJapanVoice4, "");
  EXPECT_EQ(ctrl_->dwRecordNo, 5);
  EXPECT_TRUE(ctrl_->GetFieldValue2(1, 16));
  road_->answer = false;
  EXPECT_FALSE(ctrl_->GetJapanVoice(0x4e00));
  EXPECT_EQ(ctrl_->wcJapanVoice1, Ansi(u"イチ"));
}

TEST_F(ControlTest, EveryInitialPreparesTheRoadAgain) {
  road_->initial_answer = false;  // the local road succeeds whatever the engine found
  // The path limit is 260 units: 261 are refused without asking the road, while 259 and the slash
  // just fit.
  EXPECT_FALSE(ctrl_->Initial(std::string(261, 'a')));
  EXPECT_TRUE(calls.empty());
  EXPECT_TRUE(ctrl_->Initial(std::string(259, 'a') + "/"));
  EXPECT_TRUE(ctrl_->Initial("/elsewhere/"));
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_EQ(calls[0].text.size(), 260u);
  EXPECT_EQ(calls[1].text, u"/elsewhere/") << "the second folder's configuration is loaded";

  // On the network road each Initial binds again and reports how that went; the path is not
  // looked at, whatever its length.
  std::vector<Call> network_calls;
  auto road = std::make_unique<ScriptedRoad>(&network_calls);
  ScriptedRoad* network_road = road.get();
  CVelSearchCtrl network(std::move(road), true);
  network_road->initial_answer = false;
  EXPECT_FALSE(network.Initial(std::string(300, 'a')));
  network_road->initial_answer = true;
  EXPECT_TRUE(network.Initial(""));
  network_road->initial_answer = false;
  EXPECT_FALSE(network.Initial(""));
  ASSERT_EQ(network_calls.size(), 3u);
  // The path of 300 letters arrived as an empty text: on this road the control passes no path on,
  // so no length limit applies.
  EXPECT_EQ(network_calls[0].text, u"");
}

// The control has at most one block handed out: each accepted request first frees the earlier
// block and clears its slot, then fills the new one. The blocks name the index in decimal, so
// 0x4e00 shows as HEAD19968.
TEST_F(ControlTest, BlocksMoveFromSlotToSlot) {
  ASSERT_TRUE(ctrl_->GetHeadBuff(0x4e00, 0, H(1), 12345));
  EXPECT_EQ(ctrl_->nResult, H(1));
  EXPECT_EQ(SlotText(1), "HEAD19968");
  ASSERT_TRUE(ctrl_->GetHeadBuff(0x4e01, 0, H(2), 0));
  EXPECT_EQ(Cell(1), nullptr) << "the first block is gone and its slot cleared";
  EXPECT_EQ(SlotText(2), "HEAD19969");
  EXPECT_EQ(ctrl_->nResult, H(2));
  // Handles nobody holds are refused before anything is freed.
  for (int32_t bad : {0, -1, 0x7FFFFFF0}) {
    EXPECT_FALSE(ctrl_->GetHeadBuff(1, 0, bad, 0));
    EXPECT_FALSE(ctrl_->GetImageBuff(1, 0, bad, 0));
    EXPECT_FALSE(ctrl_->GetVoiceBuff("ma3", bad, 0));
    EXPECT_EQ(SlotText(2), "HEAD19969");
  }
  // A host that overwrites nResult cannot make the control lose or double-free its block.
  ctrl_->nResult = H(3);
  ASSERT_TRUE(ctrl_->GetImageBuff(7, 1, H(3), 0));
  EXPECT_EQ(Cell(2), nullptr);
  EXPECT_EQ(SlotText(3), "IMAGE7");
  EXPECT_EQ(calls.back().args, (std::vector<int64_t>{7, 1}));
  ctrl_->nResult = 0;
  ASSERT_TRUE(ctrl_->GetImageBuff(8, 0, H(1), 0));
  EXPECT_EQ(Cell(3), nullptr);
  EXPECT_EQ(SlotText(1), "IMAGE8");
}

// The consumer can die while the road works for it; its handle then takes nothing and the block
// is freed, not left to a slot nobody will read (LeakSanitizer would name it).
TEST_F(ControlTest, ASlotGoneDuringTheCallTakesNothing) {
  ASSERT_TRUE(ctrl_->GetHeadBuff(0x4e00, 0, H(1), 0));
  auto consumer = std::make_unique<platform::BufferSlot>();
  const int32_t handle = consumer->handle();
  // The handle is still good when the control checks it and gone when the block is ready, so a
  // check at the start of the call is not enough: the hand-off itself must be able to fail.
  road_->during_call = [&] { consumer.reset(); };
  EXPECT_FALSE(ctrl_->GetHeadBuff(0x4e01, 0, handle, 0));
  EXPECT_EQ(Cell(1), nullptr) << "the earlier block went when the call began";
  EXPECT_EQ(ctrl_->nResult, 0);
  EXPECT_EQ(platform::BlockInSlot(handle).data, nullptr);
  road_->during_call = nullptr;
  ASSERT_TRUE(ctrl_->GetHeadBuff(0x4e02, 0, H(2), 0));
  EXPECT_EQ(SlotText(2), "HEAD19970");
}

// On failure nLength carries a negative code in place of a length. The prompt must match as a
// whole: discs 1 and 2 give -1 and -2, and any other text gives -3, be it disc 3, an empty text or
// disc 1 with one letter too many.
TEST_F(ControlTest, DiscPromptsBecomeCodes) {
  struct Case {
    std::u16string text;
    int32_t code;
  } cases[] = {
      {u"請放入第1張光盤", -1}, {u"請放入第2張光盤", -2}, {u"請放入第3張光盤", -3}, {u"", -3}, {u"請放入第1張光盤x", -3},
  };
  for (const Case& c : cases) {
    // Puts a block in slot 1 first, so the checks below can show that a request ending in a prompt
    // still frees the earlier block.
    ASSERT_TRUE(ctrl_->GetHeadBuff(1, 0, H(1), 0));
    road_->image_kind = ImageReply::kText;
    road_->image_text = c.text;
    EXPECT_FALSE(ctrl_->GetImageBuff(700, 0, H(2), 0));
    EXPECT_EQ(ctrl_->nLength, c.code);
    EXPECT_EQ(ctrl_->nResult, 0);
    EXPECT_EQ(Cell(1), nullptr);
    EXPECT_EQ(Cell(2), nullptr) << "the prompt never stays in the slot";
    road_->image_kind = ImageReply::kImage;
  }
  // A second failure without a text keeps the code of the first.
  road_->image_kind = ImageReply::kText;
  road_->image_text = u"請放入第2張光盤";
  EXPECT_FALSE(ctrl_->GetImageBuff(700, 0, H(2), 0));
  road_->image_kind = ImageReply::kNothing;
  EXPECT_FALSE(ctrl_->GetImageBuff(700, 0, H(2), 0));
  EXPECT_EQ(ctrl_->nLength, -2);
  // A prompt of odd length is read within its own bytes.
  road_->image_kind = ImageReply::kText;
  road_->image_text = u"請";
  EXPECT_FALSE(ctrl_->GetImageBuff(1, 1, H(1), 0));
  EXPECT_EQ(ctrl_->nLength, -3);
}

TEST_F(ControlTest, VoiceWithoutRecordingAndRefusedReadings) {
  ASSERT_TRUE(ctrl_->GetVoiceBuff("ma3", H(1), 0));
  EXPECT_EQ(SlotText(1), "RIFF");
  // Too long: refused, and the block handed out before stays alive for its consumer.
  EXPECT_FALSE(ctrl_->GetVoiceBuff("zhuang44", H(2), 0));
  EXPECT_EQ(SlotText(1), "RIFF");
  // Success without a recording: nResult names the slot asked for, but the length is 0 and the
  // slot stays empty, so a consumer must look at the length first. The block in slot 1 is freed as
  // for any accepted request.
  ASSERT_TRUE(ctrl_->GetVoiceBuff("none", H(2), 0));
  EXPECT_EQ(ctrl_->nLength, 0);
  EXPECT_EQ(ctrl_->nResult, H(2));
  EXPECT_EQ(Cell(2), nullptr);
  EXPECT_EQ(Cell(1), nullptr);
  EXPECT_EQ(calls.back().text, u"none");
  // A failing glyph request after it leaves no block and the length as freeing left it.
  road_->answer = false;
  EXPECT_FALSE(ctrl_->GetHeadBuff(1, 0, H(3), 0));
  EXPECT_EQ(ctrl_->nLength, 0);
  EXPECT_EQ(Cell(3), nullptr);
}

}  // namespace
