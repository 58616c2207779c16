// libVelSearch.so: the search control behind its dispatch interface _DVelSearch. The DISPIDs are
// the contract with the main program and never change; so is the CLSID.
#include <memory>
#include <vector>

#include "platform/automation.h"
#include "platform/messages.h"
#include "search/vel_search_factory.h"

namespace velsearch {
namespace {

using platform::Args;
using platform::Variant;
using platform::VT_BOOL;
using platform::VT_BSTR;
using platform::VT_EMPTY;
using platform::VT_I2;
using platform::VT_I4;

// A BOOL argument reaches the control as TRUE (1) or FALSE (0), as the host's runtime delivers it.
int32_t Flag(const Args& a, size_t i) { return a.Bool(i) ? 1 : 0; }

// Ties one search control to the dispatch table. The entries hold no instance of their own: each
// call is handed the object it was made on and goes through c() to that object's control, so two
// hosted controls share the table but not their documents or properties.
class VelSearchControl : public platform::DispatchControl<VelSearchControl> {
 public:
  // The road is settled here, once for the life of the object; a Version value changed later takes
  // effect only for controls created after it.
  VelSearchControl() : ctrl_(CreateVelSearchCtrl()) {}

  // Defined further down because the table is built with LongProperty, TextProperty and
  // BoolMethod, and these need the complete class first.
  static const std::vector<platform::DispatchEntry<VelSearchControl>>& DispatchMap();

  // Public because the lambdas in the helper functions outside the class reach the control through
  // it. It dereferences without a check, as ctrl_ is filled by the constructor and not reassigned.
  CVelSearchCtrl& c() { return *ctrl_; }

 private:
  std::unique_ptr<CVelSearchCtrl> ctrl_;
};

using Self = VelSearchControl;
using Entry = platform::DispatchEntry<Self>;

// The member pointer is captured by value, so one helper serves every 32-bit field: the entry made
// with &CVelSearchCtrl::nResult reads and writes nResult of whichever object the call arrives on.
// A write goes straight into the field, with no range check and no call into the control.
Entry LongProperty(platform::DISPID id, const char* name, int32_t CVelSearchCtrl::*m) {
  return platform::Property<Self>(
      id, name, VT_I4, [m](Self& s) { return Variant::I4(s.c().*m); },
      [m](Self& s, const Variant& v) { s.c().*m = v.i4(); });
}

// Same scheme as LongProperty, but the field holds ANSI bytes, so the conversion happens right
// here: FromAnsi on the way out, ansi() on the way in. Handing the field over as UTF-16 would
// break the byte-counted limits of the control.
Entry TextProperty(platform::DISPID id, const char* name, std::string CVelSearchCtrl::*m) {
  return platform::Property<Self>(
      id, name, VT_BSTR, [m](Self& s) { return Variant::FromAnsi(s.c().*m); },
      [m](Self& s, const Variant& v) { s.c().*m = v.ansi(); });
}

// Wraps a callable that takes the control and the arguments and returns bool. `params` lists the
// argument types in call order, and `fn` must read each position with the matching accessor: the
// third entry, if VT_I4, is a.I4(2). The callable is copied into the entry, which outlives this
// call, so it must not capture references to locals.
template <typename Fn>
Entry BoolMethod(platform::DISPID id, const char* name, std::vector<uint16_t> params, Fn fn) {
  return platform::Method<Self>(id, name, VT_BOOL, std::move(params),
                                [fn](Self& s, const Args& a) { return Variant::Bool(fn(s.c(), a)); });
}

// Built on the first call and kept until the process ends, so the returned reference stays valid
// and all instances share it. A changed signature has to be changed twice in an entry, in the type
// list and in the accessors of its lambda; the compiler does not compare the two.
const std::vector<Entry>& VelSearchControl::DispatchMap() {
  // Mind the order of the paging arguments: SearchWord and SearchWordPage take length before
  // start, the other searches start before length. Both are int32_t, so a swapped pair compiles
  // without complaint.
  static const std::vector<Entry> map = {
      LongProperty(1, "dwRecordNo", &CVelSearchCtrl::dwRecordNo),
      LongProperty(2, "dwPageSize", &CVelSearchCtrl::dwPageSize),
      TextProperty(3, "wcFieldValue", &CVelSearchCtrl::wcFieldValue),
      LongProperty(4, "dwRowNo", &CVelSearchCtrl::dwRowNo),
      LongProperty(5, "nResult", &CVelSearchCtrl::nResult),
      LongProperty(6, "nLength", &CVelSearchCtrl::nLength),
      TextProperty(7, "wcJapanVoice1", &CVelSearchCtrl::wcJapanVoice1),
      TextProperty(8, "wcJapanVoice2", &CVelSearchCtrl::wcJapanVoice2),
      TextProperty(9, "wcJapanVoice3", &CVelSearchCtrl::wcJapanVoice3),
      TextProperty(10, "wcJapanVoice4", &CVelSearchCtrl::wcJapanVoice4),
      BoolMethod(11, "SearchWord", {VT_I2, VT_I4, VT_I4, VT_I4},
                 [](CVelSearchCtrl& c, const Args& a) { return c.SearchWord(a.I2(0), a.I4(1), a.I4(2), a.I4(3)); }),
      BoolMethod(12, "SearchOrder", {VT_BSTR, VT_BOOL, VT_I4, VT_I4},
                 [](CVelSearchCtrl& c, const Args& a) { return c.SearchOrder(a.Ansi(0), Flag(a, 1), a.I4(2), a.I4(3)); }),
      BoolMethod(13, "Initial", {VT_BSTR}, [](CVelSearchCtrl& c, const Args& a) { return c.Initial(a.Ansi(0)); }),
      BoolMethod(14, "SearchZhuYin", {VT_BSTR, VT_I4, VT_I4},
                 [](CVelSearchCtrl& c, const Args& a) { return c.SearchZhuYin(a.Ansi(0), a.I4(1), a.I4(2)); }),
      BoolMethod(15, "GetFieldValue2", {VT_I4, VT_I2},
                 [](CVelSearchCtrl& c, const Args& a) { return c.GetFieldValue2(a.I4(0), a.I2(1)); }),
      BoolMethod(16, "GetFieldValue", {VT_I4, VT_I2},
                 [](CVelSearchCtrl& c, const Args& a) { return c.GetFieldValue(a.I4(0), a.I2(1)); }),
      BoolMethod(17, "ExGetRecord", {VT_I4}, [](CVelSearchCtrl& c, const Args& a) { return c.ExGetRecord(a.I4(0)); }),
      BoolMethod(18, "SearchPinYin", {VT_BSTR, VT_I4, VT_I4},
                 [](CVelSearchCtrl& c, const Args& a) { return c.SearchPinYin(a.Ansi(0), a.I4(1), a.I4(2)); }),
      BoolMethod(19, "GetImageBuff", {VT_I4, VT_BOOL, VT_I4, VT_I4},
                 [](CVelSearchCtrl& c, const Args& a) { return c.GetImageBuff(a.I4(0), Flag(a, 1), a.I4(2), a.I4(3)); }),
      BoolMethod(20, "GetHeadBuff", {VT_I4, VT_BOOL, VT_I4, VT_I4},
                 [](CVelSearchCtrl& c, const Args& a) { return c.GetHeadBuff(a.I4(0), Flag(a, 1), a.I4(2), a.I4(3)); }),
      BoolMethod(21, "SearchStroke", {VT_I2, VT_BOOL, VT_I4, VT_I4},
                 [](CVelSearchCtrl& c, const Args& a) { return c.SearchStroke(a.I2(0), Flag(a, 1), a.I4(2), a.I4(3)); }),
      BoolMethod(22, "GetVoiceBuff", {VT_BSTR, VT_I4, VT_I4},
                 [](CVelSearchCtrl& c, const Args& a) { return c.GetVoiceBuff(a.Ansi(0), a.I4(1), a.I4(2)); }),
      BoolMethod(23, "GetRad", {VT_I4, VT_BOOL}, [](CVelSearchCtrl& c, const Args& a) { return c.GetRad(a.I4(0), Flag(a, 1)); }),
      BoolMethod(24, "GetZhuYin", {VT_I4, VT_I2}, [](CVelSearchCtrl& c, const Args& a) { return c.GetZhuYin(a.I4(0), a.I2(1)); }),
      BoolMethod(25, "SearchZhuYinForigen", {VT_BSTR, VT_I4, VT_I4},
                 [](CVelSearchCtrl& c, const Args& a) { return c.SearchZhuYinForigen(a.Ansi(0), a.I4(1), a.I4(2)); }),
      BoolMethod(26, "SearchRadStroke", {VT_I2, VT_I2, VT_I2, VT_BOOL, VT_I4, VT_I4},
                 [](CVelSearchCtrl& c, const Args& a) {
                   // The radical and the two stroke bounds are 16-bit and come first; the BOOL
                   // sits at index 3, which moves start and length to 4 and 5.
                   return c.SearchRadStroke(a.I2(0), a.I2(1), a.I2(2), Flag(a, 3), a.I4(4), a.I4(5));
                 }),
      BoolMethod(27, "GetJapanVoice", {VT_I2}, [](CVelSearchCtrl& c, const Args& a) { return c.GetJapanVoice(a.I2(0)); }),
      BoolMethod(28, "SearchYinDu", {VT_BSTR, VT_I4, VT_I4},
                 [](CVelSearchCtrl& c, const Args& a) { return c.SearchYinDu(a.Ansi(0), a.I4(1), a.I4(2)); }),
      BoolMethod(29, "SearchXunDu", {VT_BSTR, VT_I4, VT_I4},
                 [](CVelSearchCtrl& c, const Args& a) { return c.SearchXunDu(a.Ansi(0), a.I4(1), a.I4(2)); }),
      platform::Method<Self>(30, "GetUnicode", VT_I4, {VT_I4},
                             [](Self& s, const Args& a) { return Variant::I4(s.c().GetUnicode(a.I4(0))); }),
      BoolMethod(31, "SearchWordPage", {VT_I2, VT_I2, VT_I2, VT_I4, VT_I4, VT_I4},
                 [](CVelSearchCtrl& c, const Args& a) {
                   // Three 16-bit words fill indexes 0 to 2, so transform, length and start follow
                   // at 3, 4 and 5.
                   return c.SearchWordPage(a.I2(0), a.I2(1), a.I2(2), a.I4(3), a.I4(4), a.I4(5));
                 }),
      platform::Method<Self>(platform::DISPID_ABOUTBOX, "AboutBox", VT_EMPTY, {},
                             [](Self&, const Args&) {
                               // Needs nothing from the control, which is why the lambda leaves
                               // its object parameter unnamed.
                               platform::ShowMessageBox(u"VelSearch Control, Version 1.0", u"关于 VelSearch Control",
                                                        platform::MB_OK | platform::MB_ICONINFORMATION);
                               // An empty Variant goes with the VT_EMPTY result type declared for
                               // this entry.
                               return Variant();
                             }),
  };
  return map;
}

// A plain function, so that its address can stand in the class table. It keeps no copy of the
// pointer, so the new object's lifetime is in the hands of whoever called it.
platform::ControlObject* CreateVelSearch() { return new VelSearchControl(); }

// One row per control class: the ProgID, the CLSID, the readable name and the function that makes
// an instance. Holding a function rather than an object means that no registry read happens and no
// road is built until a control is actually asked for.
const platform::ControlClass kClasses[] = {
    {"VELSEARCH.VelSearchCtrl.1", "{5E3A9C21-7B4D-4F2A-9C61-0D8E2B7A4C13}", "VelSearch Control", &CreateVelSearch},
};

}  // namespace
}  // namespace velsearch

// Has to stay in this source file: kClasses lies in an unnamed namespace and cannot be named from
// another one.
ETOVASK_CONTROL_LIBRARY(velsearch::kClasses)
