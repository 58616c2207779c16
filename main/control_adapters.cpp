/*
 * Turns typed C++ calls into late-bound calls on the control object c_, picking each member by its
 * dispatch id. A method wraps its arguments as Variants and goes through Call, CallBool or
 * CallLong, while a property read goes through Get. The answer is then converted to the C++ type
 * the caller expects. No status or error reaches the caller: a failed call shows up as false, 0 or
 * an empty string. Nothing is cached here, so each call or read goes to the control again.
 */
#include "main/control_adapters.h"

#include <vector>

namespace mainlogic {
namespace {

using platform::Variant;

// The arguments reach Invoke in the order the callers list them, first parameter first. A null
// result means the caller does not want the answer, and the return value tells only whether the
// call went through.
bool Call(platform::ControlObject& c, platform::DISPID id, std::vector<Variant> args, Variant* result) {
  return c.Invoke(id, platform::DISPATCH_METHOD, args, result) == platform::InvokeStatus::kOk;
}

// A BOOL method: TRUE only when the call went through and answered TRUE.
bool CallBool(platform::ControlObject& c, platform::DISPID id, std::vector<Variant> args) {
  // The raw answer goes into r and its converted copy into b, so a control that answers in another
  // type still counts if that type converts to VT_BOOL.
  Variant r;
  if (!Call(c, id, std::move(args), &r)) return false;
  Variant b;
  return r.ChangeType(platform::VT_BOOL, &b) && b.boolean();
}

// A failed call, an answer that does not convert and a real answer of 0 all give 0, so callers
// cannot tell them apart.
int32_t CallLong(platform::ControlObject& c, platform::DISPID id, std::vector<Variant> args) {
  Variant r, v;
  if (!Call(c, id, std::move(args), &r) || !r.ChangeType(platform::VT_I4, &v)) return 0;
  return v.i4();
}

// A failed read gives a default Variant, which leaves the choice of fallback value to the caller's
// conversion.
Variant Get(platform::ControlObject& c, platform::DISPID id) {
  Variant r;
  if (c.Invoke(id, platform::DISPATCH_PROPERTYGET, {}, &r) != platform::InvokeStatus::kOk) return Variant();
  return r;
}

int32_t GetLong(platform::ControlObject& c, platform::DISPID id) {
  Variant v;
  return Get(c, id).ChangeType(platform::VT_I4, &v) ? v.i4() : 0;
}

// These makers fix the type tag each argument carries. SearchStroke(5, true, 0, 100), for example,
// sends I2 5, Bool true, I4 0 and I4 100.
Variant I2(int16_t v) { return Variant::I2(v); }
Variant I4(int32_t v) { return Variant::I4(v); }
Variant B(bool v) { return Variant::Bool(v); }
Variant S(const std::u16string& v) { return Variant::Bstr(v); }

}  // namespace

bool AutomationSearch::Initial(const std::u16string& szPath) { return CallBool(c_, kDispidInitial, {S(szPath)}); }

// Length comes before start here, while the other searches take start first. Both are int32_t, so
// the compiler does not catch a swap.
bool AutomationSearch::SearchWord(int16_t wcWord, int32_t dwTransform, int32_t dwLength, int32_t dwStart) {
  return CallBool(c_, kDispidSearchWord, {I2(wcWord), I4(dwTransform), I4(dwLength), I4(dwStart)});
}
bool AutomationSearch::SearchOrder(const std::u16string& szOrder, bool bNew, int32_t dwStart, int32_t dwLength) {
  return CallBool(c_, kDispidSearchOrder, {S(szOrder), B(bNew), I4(dwStart), I4(dwLength)});
}
bool AutomationSearch::SearchPinYin(const std::u16string& szPinYin, int32_t dwStart, int32_t dwLength) {
  return CallBool(c_, kDispidSearchPinYin, {S(szPinYin), I4(dwStart), I4(dwLength)});
}
bool AutomationSearch::SearchZhuYin(const std::u16string& szZhuYin, int32_t dwStart, int32_t dwLength) {
  return CallBool(c_, kDispidSearchZhuYin, {S(szZhuYin), I4(dwStart), I4(dwLength)});
}
bool AutomationSearch::SearchRadStroke(int16_t wcRad, int16_t nStartStroke, int16_t nEndStroke, bool bNew,
                                       int32_t dwStart, int32_t dwLength) {
  return CallBool(c_, kDispidSearchRadStroke,
                  {I2(wcRad), I2(nStartStroke), I2(nEndStroke), B(bNew), I4(dwStart), I4(dwLength)});
}
bool AutomationSearch::SearchStroke(int16_t nStroke, bool bNew, int32_t dwStart, int32_t dwLength) {
  return CallBool(c_, kDispidSearchStroke, {I2(nStroke), B(bNew), I4(dwStart), I4(dwLength)});
}
bool AutomationSearch::GetFieldValue2(int32_t nResultNo, int16_t nFieldNo) {
  return CallBool(c_, kDispidGetFieldValue2, {I4(nResultNo), I2(nFieldNo)});
}
bool AutomationSearch::ExGetRecord(int32_t nRow) { return CallBool(c_, kDispidExGetRecord, {I4(nRow)}); }
bool AutomationSearch::GetRad(int32_t nResultNo, bool bNew) {
  return CallBool(c_, kDispidGetRad, {I4(nResultNo), B(bNew)});
}
// The last two values are passed by value, so the control cannot hand anything back through them;
// the bool is the whole answer.
bool AutomationSearch::GetImageBuff(int32_t nIndex, bool bHeader, int32_t nResult, int32_t nLength) {
  return CallBool(c_, kDispidGetImageBuff, {I4(nIndex), B(bHeader), I4(nResult), I4(nLength)});
}
bool AutomationSearch::GetHeadBuff(int32_t nRow, bool bNew, int32_t nResult, int32_t nLength) {
  return CallBool(c_, kDispidGetHeadBuff, {I4(nRow), B(bNew), I4(nResult), I4(nLength)});
}
bool AutomationSearch::GetVoiceBuff(const std::u16string& wcVoice, int32_t nResult, int32_t nLength) {
  return CallBool(c_, kDispidGetVoiceBuff, {S(wcVoice), I4(nResult), I4(nLength)});
}
int32_t AutomationSearch::dwRecordNo() { return GetLong(c_, kDispidRecordNo); }
int32_t AutomationSearch::dwRowNo() { return GetLong(c_, kDispidRowNo); }
int32_t AutomationSearch::nResult() { return GetLong(c_, kDispidResult); }
int32_t AutomationSearch::nLength() { return GetLong(c_, kDispidLength); }
// An empty string means either an empty value or a read that failed.
std::u16string AutomationSearch::wcFieldValue() {
  Variant v;
  return Get(c_, kDispidFieldValue).ChangeType(platform::VT_BSTR, &v) ? v.bstr() : std::u16string();
}

int32_t AutomationDisplay::MyGetBuffAddress() { return CallLong(c_, kDispidDispGetBuffAddress, {}); }
bool AutomationDisplay::MyDispTovaskImage(int32_t r, int32_t n) {
  return CallBool(c_, kDispidDispTovaskImage, {I4(r), I4(n)});
}
bool AutomationDisplay::MyDispHeader(int32_t r, int32_t n) { return CallBool(c_, kDispidDispHeader, {I4(r), I4(n)}); }
// Unlike its neighbours, this reports only that the call went through; the control's own answer is
// not requested.
bool AutomationDisplay::MySetDispMode(int16_t m) { return Call(c_, kDispidSetDispMode, {I2(m)}, nullptr); }
bool AutomationDisplay::MySetBKColor(int16_t r, int16_t g, int16_t b) {
  return CallBool(c_, kDispidSetBKColor, {I2(r), I2(g), I2(b)});
}
void AutomationDisplay::MyReDraw() { Call(c_, kDispidReDraw, {}, nullptr); }
bool AutomationDisplay::MyPrintImage() { return CallBool(c_, kDispidPrintImage, {}); }
bool AutomationDisplay::MyCopy() { return CallBool(c_, kDispidCopy, {}); }
// Sizes travel as 16-bit values, so a caller must keep each within 32767 before calling.
bool AutomationDisplay::MySetSize(int16_t w, int16_t h) { return CallBool(c_, kDispidSetSize, {I2(w), I2(h)}); }

int32_t AutomationSound::MyGetBuffAddress() { return CallLong(c_, kDispidSoundGetBuffAddress, {}); }
bool AutomationSound::MyPronounce(int32_t r, int32_t n) { return CallBool(c_, kDispidPronounce, {I4(r), I4(n)}); }
// False covers both a control that answers no and a call that failed.
bool AutomationSound::MyCheckSoundCard() { return CallBool(c_, kDispidCheckSoundCard, {}); }

}  // namespace mainlogic
