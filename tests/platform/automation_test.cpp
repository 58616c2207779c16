/*
 * Exercises the automation layer from the host's side, and the buffer slots through which a
 * control hands blocks of memory to its host. One part converts Variant values without any
 * control. The fixture's tests load the sample control library, register it in a registry store
 * under a temporary folder, create the control by its ProgID and reach its members by number
 * through Invoke. The slot tests need no control: they register handles, put and take back blocks,
 * and check what a slot then shows. Most checks run from tables whose rows name the input and the
 * expected outcome.
 */
#include "platform/automation.h"

#include <dlfcn.h>
#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstring>
#include <fstream>
#include <optional>
#include <vector>

#include "platform/registry.h"
#include "platform/slots.h"
#include "tests/platform/temp_dir.h"

namespace platform {
namespace {

// ChangeType either converts exactly or refuses. 40000 does not fit I2, whose top is 32767, so it
// fails instead of wrapping, while -32768 is the lowest I2 and passes. Text may have blanks around
// a number but nothing else after it. In rows with ok false the want is not looked at.
TEST(Variant, CoercesLikeAutomation) {
  struct Case {
    Variant from;
    uint16_t to;
    bool ok;
    Variant want;
  } cases[] = {
      {Variant::I2(-5), VT_I4, true, Variant::I4(-5)},
      {Variant::I4(40000), VT_I2, false, {}},
      {Variant::I4(-32768), VT_I2, true, Variant::I2(-32768)},
      {Variant::I4(2), VT_BOOL, true, Variant::Bool(true)},
      {Variant::Bool(true), VT_I4, true, Variant::I4(-1)},  // True is -1
      {Variant::Bool(false), VT_BSTR, true, Variant::Bstr(u"False")},
      {Variant::Bstr(u" 42 "), VT_I4, true, Variant::I4(42)},
      {Variant::Bstr(u"4x"), VT_I4, false, {}},
      {Variant::Bstr(u""), VT_I2, false, {}},
      {Variant::Bstr(u"99999"), VT_I2, false, {}},
      {Variant::Bstr(u"true"), VT_BOOL, true, Variant::Bool(true)},
      {Variant::Bstr(u"0"), VT_BOOL, true, Variant::Bool(false)},
      {Variant::I4(-7), VT_BSTR, true, Variant::Bstr(u"-7")},
      {Variant(), VT_I4, true, Variant::I4(0)},
      {Variant(), VT_BSTR, true, Variant::Bstr(u"")},
      {Variant::I4(1), 99, false, {}},
      {Variant::I2Ref(nullptr), VT_I2, false, {}},
  };
  for (size_t i = 0; i < std::size(cases); ++i) {
    // No row wants 12345, so a conversion that reports success without writing its result fails
    // the check as well.
    Variant out = Variant::I4(12345);
    EXPECT_EQ(cases[i].from.ChangeType(cases[i].to, &out), cases[i].ok) << "case " << i;
    if (cases[i].ok) {
      EXPECT_EQ(out, cases[i].want) << "case " << i;
    } else {
      EXPECT_EQ(out, Variant::I4(12345)) << "case " << i;  // untouched
    }
  }
  // A by-reference Variant holds the address of k: ChangeType reads the 13 through it and widens
  // it to I4. The null reference in the table has nothing to read, so there the conversion is
  // refused.
  int16_t k = 13;
  Variant ref = Variant::I2Ref(&k);
  Variant out;
  ASSERT_TRUE(ref.ChangeType(VT_I4, &out));
  EXPECT_EQ(out.i4(), 13);
  // Accessors on the wrong type give neutral values.
  EXPECT_EQ(Variant::Bstr(u"5").i4(), 0);
  // The accessors do not coerce: boolean() on an I4 is false even for 1, whereas ChangeType turns
  // a nonzero I4 into True.
  EXPECT_FALSE(Variant::I4(1).boolean());
  // The display form of a boolean is upper case, unlike the "False" that ChangeType to BSTR gives.
  EXPECT_EQ(Variant::Bool(true).ToDisplayString(), "TRUE");
  // Display strings are UTF-8: the one UTF-16 unit U+5B57 becomes three bytes.
  EXPECT_EQ(Variant::Bstr(u"\u5B57").ToDisplayString(), "\xE5\xAD\x97");
}

// Creates the sample control through the registry store, as a host does.
class AutomationTest : public ::testing::Test {
 protected:
  // A failed ASSERT here makes gtest skip the test body, so the tests may use reg_ and unreg_
  // without checking them.
  void SetUp() override {
    // Must come before the first registration or lookup, so that these work under this test's own
    // folder. gtest builds a new fixture, and with it a new root_, for each test.
    setenv("ETOVASK_REGISTRY_ROOT", root_.path().c_str(), 1);
    const char* bin = std::getenv("ETOVASK_BIN_DIR");
    ASSERT_NE(bin, nullptr);
    library_ = std::string(bin) + "/libetovask_sample_control.so";
    // RTLD_NOW makes an unresolved symbol fail here, where dlerror can report it, and not at the
    // first call. RTLD_LOCAL keeps the library's symbols from serving libraries loaded later.
    handle_ = dlopen(library_.c_str(), RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(handle_, nullptr) << dlerror();
    reg_ = reinterpret_cast<int32_t (*)()>(dlsym(handle_, "DllRegisterServer"));
    unreg_ = reinterpret_cast<int32_t (*)()>(dlsym(handle_, "DllUnregisterServer"));
    ASSERT_NE(reg_, nullptr);
    ASSERT_NE(unreg_, nullptr);
  }
  // Runs before root_ is destroyed, so the variable does not go on naming the folder after its
  // TempDir has gone.
  void TearDown() override { unsetenv("ETOVASK_REGISTRY_ROOT"); }

  // Registers the control first, so a test needs no setup of its own. The ProgID is in lower case
  // while the registered one is mixed, which makes every creation here also check that case is
  // ignored. ASSERT cannot be used in a function that returns a value, so callers must test for
  // null themselves.
  std::unique_ptr<ControlObject> Create() {
    EXPECT_EQ(reg_(), S_OK);
    std::string error;
    auto c = CreateControl("etovask.samplectrl.1", &error);
    EXPECT_NE(c, nullptr) << error;
    return c;
  }

  // For calls that must succeed; the tests of failures use Invoke directly. A member that gives no
  // result leaves the returned Variant empty.
  Variant Call(ControlObject& c, DISPID id, std::vector<Variant> args, unsigned flags = DISPATCH_METHOD) {
    Variant r;
    EXPECT_EQ(c.Invoke(id, flags, args, &r), InvokeStatus::kOk) << id;
    return r;
  }

  TempDir root_;
  std::string library_;
  void* handle_ = nullptr;
  int32_t (*reg_)() = nullptr;
  int32_t (*unreg_)() = nullptr;
};

// Checks both directions of the registration: the ProgID leads to the library's path, and the
// CLSID key leads back to the ProgID.
TEST_F(AutomationTest, RegistrationWritesProgIdClsidAndAbsolutePath) {
  ASSERT_EQ(reg_(), S_OK);
  std::string lib, error;
  ASSERT_TRUE(ResolveProgId("ETOVASK.SampleCtrl.1", &lib, &error)) << error;
  // The path built from ETOVASK_BIN_DIR may be relative or pass through symbolic links, so it is
  // resolved before it is compared with the registered one.
  char real[PATH_MAX];
  ASSERT_NE(realpath(library_.c_str(), real), nullptr);
  EXPECT_EQ(lib, real);
  RegKey k;
  std::string v;
  ASSERT_EQ(k.Open("HKCR\\CLSID\\{5E7A1C30-2B4D-4F6E-8A90-1C2D3E4F5A6B}\\ProgID"), RegStatus::kOk);
  ASSERT_EQ(k.QueryString("", &v), RegStatus::kOk);
  EXPECT_EQ(v, "ETOVASK.SampleCtrl.1");

  ASSERT_EQ(unreg_(), S_OK);
  EXPECT_FALSE(ResolveProgId("ETOVASK.SampleCtrl.1", &lib, &error));
  EXPECT_EQ(CreateControl("ETOVASK.SampleCtrl.1", &error), nullptr);
  EXPECT_NE(error.find("not registered"), std::string::npos) << error;
  EXPECT_EQ(unreg_(), S_OK);  // unregistering twice is no failure
}

// Starts from a valid registration and overwrites only the library path, so that the ProgID and
// CLSID still resolve and each failure comes from the path.
TEST_F(AutomationTest, CreationFailuresAreReported) {
  ASSERT_EQ(reg_(), S_OK);
  const std::string server =
      "HKCR\\CLSID\\{5E7A1C30-2B4D-4F6E-8A90-1C2D3E4F5A6B}\\InprocServer32";
  // The rows fail at successive stages: the form of the path, loading the library, and finding a
  // control in a library that is there but is none.
  struct Case {
    std::string registered_path;
    const char* expect;
  } cases[] = {
      {"relative/lib.so", "not absolute"},
      {root_.path() + "/missing.so", "cannot load"},
      {std::string(std::getenv("ETOVASK_BIN_DIR")) + "/libetovask_runtime.so", "not a control"},
  };
  for (const Case& c : cases) {
    RegKey k;
    ASSERT_EQ(k.Open(server, RegKey::kWrite), RegStatus::kOk);
    ASSERT_EQ(k.SetString("", c.registered_path), RegStatus::kOk);
    std::string error;
    EXPECT_EQ(CreateControl("ETOVASK.SampleCtrl.1", &error), nullptr);
    EXPECT_NE(error.find(c.expect), std::string::npos) << error;
  }
  std::string error;
  // A backslash separates keys in a registry path, so a ProgID containing one could lead to some
  // other key; creation has to refuse it.
  EXPECT_EQ(CreateControl("A\\..\\B", &error), nullptr);
  EXPECT_EQ(CreateControl("", &error), nullptr);
}

// The steps build on each other: the 7 put into member 1 is what member 16 later raises to 8.
TEST_F(AutomationTest, PropertiesAndMethodsByDispid) {
  auto c = Create();
  ASSERT_NE(c, nullptr);
  EXPECT_EQ(Call(*c, 1, {Variant::I4(7)}, DISPATCH_PROPERTYPUT), Variant());
  EXPECT_EQ(Call(*c, 1, {}, DISPATCH_PROPERTYGET), Variant::I4(7));
  EXPECT_EQ(Call(*c, 1, {}, DISPATCH_METHOD), Variant::I4(7));  // a get may come as a call
  Call(*c, 4, {Variant::I4(5)}, DISPATCH_PROPERTYPUT);          // coerced to BOOL
  EXPECT_EQ(Call(*c, 4, {}, DISPATCH_PROPERTYGET), Variant::Bool(true));
  // The same rule as for Variant's accessors: i2() on a BOOL gives 0, not the -1 that a conversion
  // of True would give.
  EXPECT_EQ(Call(*c, 4, {}, DISPATCH_PROPERTYGET).i2(), 0);
  // Each argument is coerced to the parameter's type before the call: the I2 2 and the text "40"
  // add up to the I4 42.
  EXPECT_EQ(Call(*c, 10, {Variant::I2(2), Variant::Bstr(u"40")}), Variant::I4(42));
  Call(*c, 16, {});
  EXPECT_EQ(Call(*c, 1, {}, DISPATCH_PROPERTYGET), Variant::I4(8));
  DISPID id = 0;
  ASSERT_TRUE(c->GetIdOfName("fillslot", &id));
  EXPECT_EQ(id, 13);
  // One letter too many finds nothing: the whole name has to match.
  EXPECT_FALSE(c->GetIdOfName("FillSlots", &id));
  // A null result pointer is allowed.
  EXPECT_EQ(c->Invoke(10, DISPATCH_METHOD, std::vector<Variant>{Variant::I4(1), Variant::I4(2)},
                      nullptr),
            InvokeStatus::kOk);
}

TEST_F(AutomationTest, WrongCallsAreErrorsNotCrashes) {
  auto c = Create();
  ASSERT_NE(c, nullptr);
  // A member called in a way it does not support counts as unknown, as in a put to method 10. A
  // value out of range, such as 70000 for member 3, is a type mismatch and is not cut to fit.
  struct Case {
    DISPID id;
    unsigned flags;
    std::vector<Variant> args;
    InvokeStatus want;
  } cases[] = {
      {999, DISPATCH_METHOD, {}, InvokeStatus::kUnknownMember},
      {10, DISPATCH_PROPERTYPUT, {Variant::I4(1)}, InvokeStatus::kUnknownMember},
      {5, DISPATCH_PROPERTYPUT, {Variant::I4(1)}, InvokeStatus::kUnknownMember},  // read-only
      {1, 0, {}, InvokeStatus::kUnknownMember},
      {10, DISPATCH_METHOD, {Variant::I4(1)}, InvokeStatus::kBadArgCount},
      {10, DISPATCH_METHOD, {Variant::I4(1), Variant::I4(2), Variant::I4(3)},
       InvokeStatus::kBadArgCount},
      {1, DISPATCH_PROPERTYGET, {Variant::I4(1)}, InvokeStatus::kBadArgCount},
      {1, DISPATCH_PROPERTYPUT, {}, InvokeStatus::kBadArgCount},
      {10, DISPATCH_METHOD, {Variant::Bstr(u"x"), Variant::I4(2)}, InvokeStatus::kTypeMismatch},
      {3, DISPATCH_PROPERTYPUT, {Variant::I4(70000)}, InvokeStatus::kTypeMismatch},
      {15, DISPATCH_METHOD, {}, InvokeStatus::kException},
  };
  for (const Case& k : cases) {
    // Invoke empties the result when it fails, unlike ChangeType, which leaves its target alone.
    // The 5 is there to show that.
    Variant r = Variant::I4(5);
    EXPECT_EQ(c->Invoke(k.id, k.flags, k.args, &r), k.want) << k.id;
    EXPECT_TRUE(r.empty()) << k.id;
  }
  EXPECT_EQ(Call(*c, 10, {Variant::I4(1), Variant::I4(1)}), Variant::I4(2));  // still usable
}

TEST_F(AutomationTest, TextCrossesAsAnsiCodePage) {
  auto c = Create();
  ASSERT_NE(c, nullptr);
  // ㄓㄨㄤˋ is 8 bytes in the code page: the control's byte limits see that, not UTF-8's 11.
  EXPECT_EQ(Call(*c, 12, {Variant::Bstr(u"\u3113\u3128\u3124\u02CB"), Variant::I2(8)}),
            Variant::Bool(true));
  // One byte less than the text needs: the limit of 8 is inclusive and 7 is too small.
  EXPECT_EQ(Call(*c, 12, {Variant::Bstr(u"\u3113\u3128\u3124\u02CB"), Variant::I2(7)}),
            Variant::Bool(false));
  Call(*c, 2, {Variant::Bstr(u"\u5B57\u5178")}, DISPATCH_PROPERTYPUT);
  // Member 5 counts code page bytes of the text put into member 2: two characters of two bytes
  // each give 4.
  EXPECT_EQ(Call(*c, 5, {}, DISPATCH_PROPERTYGET), Variant::I4(4));
  EXPECT_EQ(Call(*c, 2, {}, DISPATCH_PROPERTYGET), Variant::Bstr(u"\u5B57\u5178"));
  // What the code page cannot hold does not survive the trip.
  EXPECT_EQ(Call(*c, 11, {Variant::Bstr(std::u16string{u'a', 0xD800, u'b'})}),
            Variant::Bstr(u"a?b"));
}

// The control library must see the same slot table as this program. If each module had its own,
// the handle would be unknown to the control and the call would return False.
TEST_F(AutomationTest, SlotsAreSharedAcrossModules) {
  auto c = Create();
  ASSERT_NE(c, nullptr);
  BufferSlot slot;  // owned by this module, filled by the control library
  ASSERT_NE(slot.handle(), 0);
  EXPECT_EQ(Call(*c, 13, {Variant::I4(slot.handle()), Variant::Bstr(u"block")}),
            Variant::Bool(true));
  ASSERT_NE(slot.block(), nullptr);
  EXPECT_STREQ(static_cast<const char*>(slot.block()), "block");
  EXPECT_EQ(Call(*c, 13, {Variant::I4(0), Variant::Bstr(u"x")}), Variant::Bool(false));
  EXPECT_EQ(Call(*c, 13, {Variant::I4(slot.handle() + 1000), Variant::Bstr(u"x")}),
            Variant::Bool(false));
}

TEST_F(AutomationTest, EventsReachTheSinkWithByReferenceArguments) {
  auto c = Create();
  ASSERT_NE(c, nullptr);
  // The control passes the key code by reference and returns what is left of it after the event,
  // so the sink's write turns 65 into 0.
  struct Sink : EventSink {
    void OnEvent(DISPID id, std::span<const Variant> args) override {
      ids.push_back(id);
      ASSERT_EQ(args.size(), 2u);
      ASSERT_NE(args[0].i2_ref(), nullptr);
      EXPECT_EQ(args[1].i2(), 1);
      *args[0].i2_ref() = 0;  // the host swallows the key
    }
    std::vector<DISPID> ids;
  } sink;
  EXPECT_EQ(Call(*c, 14, {Variant::I2(65)}), Variant::I2(65));  // no sink: nothing changes
  c->Advise(&sink);
  EXPECT_EQ(Call(*c, 14, {Variant::I2(65)}), Variant::I2(0));
  // Just one event is recorded, since the first call was made before the sink was attached.
  EXPECT_EQ(sink.ids, std::vector<DISPID>{DISPID_KEYDOWN});
  // The sink is declared after the control and so is destroyed before it; detaching keeps the
  // control from holding a pointer to a dead object.
  c->Advise(nullptr);
}

TEST(Slots, HandlesAreNonZeroUniqueAndRefusedOnceGone) {
  const SlotHandle ha = RegisterSlot();
  const SlotHandle hb = RegisterSlot();
  EXPECT_GT(ha, 0);
  EXPECT_GT(hb, 0);
  EXPECT_NE(ha, hb);
  EXPECT_TRUE(SlotExists(ha));
  EXPECT_TRUE(SlotExists(hb));
  EXPECT_FALSE(SlotExists(0));
  EXPECT_FALSE(SlotExists(-1));
  char block[4];
  UnregisterSlot(ha);
  EXPECT_FALSE(SlotExists(ha));
  EXPECT_FALSE(PutBlock(ha, block, 4)) << "a slot that is gone takes nothing";
  EXPECT_EQ(BlockInSlot(ha).data, nullptr);
  // A new slot does not take the handle of one that just died.
  const SlotHandle hc = RegisterSlot();
  EXPECT_NE(hc, ha);
  EXPECT_EQ(BlockInSlot(hc).data, nullptr) << "a new slot starts empty";
  UnregisterSlot(hb);
  UnregisterSlot(hc);
  UnregisterSlot(12345678);  // unknown: ignored
}

// A slot's block and size are one value: whatever a producer did before, the slot shows the
// block it put last with the size it put it with, or nothing. The same address put again
// without a size stands for a freed block whose address the allocator gave to the next one.
TEST(Slots, ABlockAndItsSizeAreSetTogether) {
  // Only the addresses of these arrays matter. They are on the stack, so a slot must not free the
  // block it shows.
  char first[8];
  char second[8];
  using Size = std::optional<size_t>;
  // The size counts only for kPut, and kClear uses neither block nor size.
  struct Step {
    enum { kPut, kClear, kTakeBack } what;
    void* block;
    Size size;
  };
  const struct Case {
    const char* name;
    std::vector<Step> steps;
    const void* block;  // what the slot shows at the end
    Size size;
  } cases[] = {
      {"put with a size", {{Step::kPut, first, 8}}, first, 8},
      {"put with its size unknown", {{Step::kPut, first, std::nullopt}}, first, std::nullopt},
      {"the same address again, size unknown",
       {{Step::kPut, first, 8}, {Step::kPut, first, std::nullopt}}, first, std::nullopt},
      {"the same address again, another size", {{Step::kPut, first, 8}, {Step::kPut, first, 3}}, first, 3},
      {"another block, size unknown", {{Step::kPut, first, 8}, {Step::kPut, second, std::nullopt}}, second,
       std::nullopt},
      {"cleared, then the same address without a size",
       {{Step::kPut, first, 8}, {Step::kClear, nullptr, {}}, {Step::kPut, first, std::nullopt}}, first,
       std::nullopt},
      {"nothing put, with a size", {{Step::kPut, first, 8}, {Step::kPut, nullptr, 5}}, nullptr, std::nullopt},
      {"taken back", {{Step::kPut, first, 8}, {Step::kTakeBack, first, {}}}, nullptr, std::nullopt},
      {"taken back, then the same address without a size",
       {{Step::kPut, first, 8}, {Step::kTakeBack, first, {}}, {Step::kPut, first, std::nullopt}}, first,
       std::nullopt},
      {"an old block taken back after a new one was put",
       {{Step::kPut, first, 8}, {Step::kPut, second, 2}, {Step::kTakeBack, first, {}}}, second, 2},
  };
  for (const Case& c : cases) {
    // A new slot for each case, so no block or size carries over from the one before.
    BufferSlot slot;
    for (const Step& step : c.steps) {
      switch (step.what) {
        case Step::kPut:
          // Putting null succeeds too, but it empties the slot and the size given with it is
          // dropped: null with 5 shows no block and no size.
          EXPECT_TRUE(PutBlock(slot.handle(), step.block, step.size)) << c.name;
          break;
        case Step::kClear:
          ClearSlot(slot.handle());
          break;
        case Step::kTakeBack:
          // Takes effect only while the slot still shows this very block. In the last case second
          // has replaced first, so taking back first leaves second with its size 2.
          TakeBackBlock(slot.handle(), step.block);
          break;
      }
    }
    const SlotBlock b = BlockInSlot(slot.handle());
    EXPECT_EQ(b.data, static_cast<const uint8_t*>(c.block)) << c.name;
    EXPECT_EQ(b.size, c.size) << c.name;
    EXPECT_EQ(slot.block(), c.block) << c.name;
  }
}

TEST(Slots, HandlesAsTheyTravelNameOnlyLiveSlots) {
  BufferSlot slot;
  char block[8];
  // Kept as a long so that h + (1L << 32) can be formed below. Its low 32 bits equal h, so a
  // lookup that narrowed the value before checking its range would find the live slot.
  const long h = slot.handle();
  ASSERT_TRUE(PutBlock(slot.handle(), block, 8));
  // A long outside the positive 32-bit range names no slot, nor does a handle nobody holds.
  for (long bad : {0L, -1L, h + (1L << 32), 0x7FFFFFF0L}) {
    EXPECT_EQ(BlockInSlot(bad).data, nullptr) << bad;
  }
  EXPECT_FALSE(PutBlock(0x7FFFFFF0, block, 1));
  TakeBackBlock(0x7FFFFFF0, block);  // unknown: ignored
  ClearSlot(0x7FFFFFF0);
  // The calls with an unknown handle have left the live slot's block and size as they were.
  EXPECT_EQ(BlockInSlot(h).size, std::optional<size_t>(8));
}

// A length of zero or less counts as not given. With 144 recorded, a length of 60 gives 60, while
// 100000 or -1 gives 144. With no size recorded a positive length is taken as it is, and with
// neither there is no answer.
TEST(Slots, ReadableBytesTakeTheTighterOfLengthAndRecordedSize) {
  // One byte is enough although the lengths go up to 100000: the pointer only has to be non-null,
  // as Readable computes a count and the data is not read.
  const uint8_t byte = 0;
  const struct {
    std::optional<size_t> recorded;
    long length;
    std::optional<size_t> readable;
  } cases[] = {
      {std::nullopt, 100, 100},  {std::nullopt, 0, std::nullopt}, {std::nullopt, -1, std::nullopt},
      {size_t{144}, -1, 144},    {size_t{144}, 0, 144},           {size_t{144}, 100000, 144},
      {size_t{144}, 60, 60},
  };
  for (const auto& c : cases) {
    SlotBlock b;
    b.data = &byte;
    b.size = c.recorded;
    EXPECT_EQ(b.Readable(c.length), c.readable) << c.length;
  }
}

}  // namespace
}  // namespace platform
