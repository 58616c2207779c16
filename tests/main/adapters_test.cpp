/*
 * Checks that the search, display and sound adapters turn each typed call into an Invoke with the
 * right dispid, argument types and order, and turn the answer back into a plain value.
 * RecordingControl takes the place of the automation control: it writes each call down as text and
 * answers with a preset value and status, which the tests change between calls. The recorded calls
 * are mostly compared as one whole list, so a missing, extra or reordered call fails as well.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "main/control_adapters.h"

namespace mainlogic {
namespace {

using platform::Variant;

// Records every call and answers with a fixed value.
class RecordingControl : public platform::ControlObject {
 public:
  std::vector<std::string> calls;
  Variant answer = Variant::Bool(true);
  platform::InvokeStatus status = platform::InvokeStatus::kOk;

  // A call becomes text such as "1 get()" or "15(3:4,2:17)": the dispid, a mark for a property
  // read, then type:value for each argument. The answer is written even when status reports a
  // failure, which lets a test see whether an adapter heeds the status.
  platform::InvokeStatus Invoke(platform::DISPID id, unsigned flags, std::span<const Variant> args,
                                Variant* result) override {
    std::string s = std::to_string(id) + (flags == platform::DISPATCH_PROPERTYGET ? " get" : "") + "(";
    for (size_t i = 0; i < args.size(); ++i) {
      if (i) s += ",";
      s += std::to_string(args[i].type()) + ":" + args[i].ToDisplayString();
    }
    calls.push_back(s + ")");
    if (result != nullptr) *result = answer;
    return status;
  }
  bool GetIdOfName(std::string_view, platform::DISPID*) const override { return false; }
};

TEST(SearchAdapter, CallsByDispidWithTheMethodsArgumentOrder) {
  RecordingControl c;
  AutomationSearch s(c);
  EXPECT_TRUE(s.SearchWord(0x570B, 127, 3, 6));
  EXPECT_TRUE(s.SearchOrder(u"12", true, 3, 3));
  EXPECT_TRUE(s.SearchRadStroke(0x6C34, 1, 4, false, 0, 3));
  EXPECT_TRUE(s.SearchStroke(11, true, 0, 3));
  EXPECT_TRUE(s.GetFieldValue2(4, 17));
  EXPECT_TRUE(s.GetImageBuff(300, false, 77, 0));
  // 0x10001 is 65537, too large for a short, so the expected 3:65537 also shows that the index
  // keeps its upper bits.
  EXPECT_TRUE(s.GetHeadBuff(0x10001, true, 78, 0));
  EXPECT_TRUE(s.Initial(u"/opt/etovask/"));
  // Types: 2 short, 3 long, 8 BSTR, 11 BOOL.
  EXPECT_EQ(c.calls, (std::vector<std::string>{
                         "11(2:22283,3:127,3:3,3:6)",
                         "12(8:12,11:TRUE,3:3,3:3)",
                         "26(2:27700,2:1,2:4,11:FALSE,3:0,3:3)",
                         "21(2:11,11:TRUE,3:0,3:3)",
                         "15(3:4,2:17)",
                         "19(3:300,11:FALSE,3:77,3:0)",
                         "20(3:65537,11:TRUE,3:78,3:0)",
                         "13(8:/opt/etovask/)",
                     }));
}

TEST(SearchAdapter, PropertiesAndFailures) {
  RecordingControl c;
  AutomationSearch s(c);
  c.answer = Variant::I4(42);
  EXPECT_EQ(s.dwRecordNo(), 42);
  EXPECT_EQ(c.calls.back(), "1 get()");
  c.answer = Variant::Bstr(u"0-4e00");
  EXPECT_EQ(s.wcFieldValue(), u"0-4e00");
  // FALSE, a call the control refused, and an answer of the wrong kind all count as failure.
  c.answer = Variant::Bool(false);
  EXPECT_FALSE(s.ExGetRecord(1));
  c.answer = Variant::Bool(true);
  // The answer is still TRUE here, so only the status can make the next call fail.
  c.status = platform::InvokeStatus::kTypeMismatch;
  EXPECT_FALSE(s.ExGetRecord(1));
  EXPECT_EQ(s.dwRowNo(), 0);
  EXPECT_EQ(s.wcFieldValue(), u"");
  c.status = platform::InvokeStatus::kOk;
  c.answer = Variant::Bstr(u"not a number");
  EXPECT_FALSE(s.ExGetRecord(1));
  EXPECT_EQ(s.nLength(), 0);
}

TEST(DisplayAndSoundAdapters, Dispids) {
  RecordingControl d;
  AutomationDisplay disp(d);
  d.answer = Variant::I4(9);
  // Expected as "6()" without " get": the address is fetched by a method call, not a property
  // read.
  EXPECT_EQ(disp.MyGetBuffAddress(), 9);
  d.answer = Variant::Bool(true);
  disp.MySetDispMode(-1);
  disp.MyReDraw();
  EXPECT_TRUE(disp.MySetBKColor(24, 105, 165));
  EXPECT_TRUE(disp.MyDispTovaskImage(9, 1000));
  EXPECT_TRUE(disp.MyDispHeader(9, 10));
  EXPECT_EQ(d.calls, (std::vector<std::string>{"6()", "3(2:-1)", "2()", "8(2:24,2:105,2:165)", "5(3:9,3:1000)",
                                               "7(3:9,3:10)"}));
  RecordingControl p;
  AutomationSound snd(p);
  EXPECT_TRUE(snd.MyCheckSoundCard());
  EXPECT_TRUE(snd.MyPronounce(5, 44));
  EXPECT_EQ(p.calls, (std::vector<std::string>{"3()", "2(3:5,3:44)"}));
  NoSound none;
  EXPECT_FALSE(none.MyCheckSoundCard());
}

}  // namespace
}  // namespace mainlogic
