// Late-bound automation between a host and controls that live in shared libraries.
//
// The contract, for control authors:
//  - A control library exports three C entry points: DllRegisterServer, DllUnregisterServer and
//    EtovaskCreateControl. Write ETOVASK_CONTROL_LIBRARY(kClasses) once in the library, with a
//    table of ControlClass entries (ProgID, CLSID text, description, factory).
//  - DllRegisterServer records, in the registry store, ProgID -> CLSID -> the library's absolute
//    path (HKCR\<ProgID>\CLSID and HKCR\CLSID\<clsid>\InprocServer32). The regsvr32 tool calls
//    it. Hosts create a control with CreateControl(progid), which follows those keys and
//    dlopens the library; libraries stay loaded for the life of the process.
//  - A control derives from DispatchControl<Self> and declares its dispatch map as a table of
//    DispatchEntry rows (Method / Property / custom property rows), one per DISPID. The base
//    class checks the call kind, the argument count and the argument types before a handler
//    runs, so a wrong call from a host is an InvokeStatus, never a crash. Handlers get the
//    arguments already coerced to the declared types.
//  - Text crosses the interface as UTF-16 (BSTR) on the host's side. The control works in the
//    system's ANSI code page: Args::Ansi(i) hands it the argument converted to the ANSI code
//    page, and a handler returns texts with Variant::FromAnsi(), which converts them back. So a
//    character the code page lacks does not survive either way, as the controls expect.
//  - Arguments are given in declaration order (first parameter first).
//  - Events: the host attaches one EventSink; the control calls FireEvent(dispid, args). The
//    stock events use the DISPIDs below; KeyDown/KeyUp pass the key code as a by-reference short
//    (Variant::I2Ref), so a handler may change it, then the shift state as a short.
//  - A visual control returns its QWidget from Widget() (as void*, which keeps this layer free
//    of Qt). The control owns the widget; a host may reparent it into its window, but must
//    destroy the control before that window, and a control should hold the widget through a
//    QPointer in case the window went first.
//  - Calls come on the host's UI thread; controls need no locking of their own.
#ifndef ETOVASK_PLATFORM_AUTOMATION_H_
#define ETOVASK_PLATFORM_AUTOMATION_H_

#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace platform {

using DISPID = int32_t;

enum : DISPID {
  DISPID_ABOUTBOX = -552,
  DISPID_CLICK = -600,
  DISPID_DBLCLICK = -601,
  DISPID_KEYDOWN = -602,
  DISPID_KEYPRESS = -603,
  DISPID_KEYUP = -604,
  DISPID_MOUSEDOWN = -605,
  DISPID_MOUSEMOVE = -606,
  DISPID_MOUSEUP = -607,
};

enum VarType : uint16_t {
  VT_EMPTY = 0,
  VT_I2 = 2,
  VT_I4 = 3,
  VT_BSTR = 8,
  VT_BOOL = 11,
  VT_BYREF = 0x4000,  // only as VT_I2 | VT_BYREF, for event arguments
};

// A BOOL crosses the interface as a VARIANT_BOOL: True is -1, False 0.
constexpr int16_t VARIANT_TRUE = -1;
constexpr int16_t VARIANT_FALSE = 0;

class Variant {
 public:
  Variant() = default;  // VT_EMPTY
  static Variant I2(int16_t v);
  static Variant I4(int32_t v);
  static Variant Bool(bool v);
  static Variant Bstr(std::u16string v);
  static Variant FromUtf8(std::string_view utf8);
  // Converts text in the ANSI code page into a BSTR; unmappable bytes become '?'.
  static Variant FromAnsi(std::string_view ansi);
  // A short the receiver may change; `p` must outlive the call.
  static Variant I2Ref(int16_t* p);

  uint16_t type() const { return type_; }
  bool empty() const { return type_ == VT_EMPTY; }
  // Accessors for the stored type; a call on another type returns 0 / false / "" (never UB).
  int16_t i2() const;
  int32_t i4() const;
  bool boolean() const;
  const std::u16string& bstr() const { return s_; }
  int16_t* i2_ref() const { return type_ == (VT_I2 | VT_BYREF) ? ref_ : nullptr; }
  // The text converted to the ANSI code page.
  std::string ansi() const;

  // Coerces to `to` (VT_EMPTY, VT_I2, VT_I4, VT_BOOL or VT_BSTR) as automation does: numbers and
  // BOOLs convert among themselves (out of range fails), a BSTR to a number must be a whole
  // decimal number, numbers become decimal text, BOOL text is "True"/"False", an empty value is
  // 0 / False / "". False when the value cannot be coerced; *out is then untouched.
  bool ChangeType(uint16_t to, Variant* out) const;
  // The value as a host prints it: TRUE/FALSE, decimal numbers, the text as UTF-8, "" if empty.
  std::string ToDisplayString() const;

  friend bool operator==(const Variant& a, const Variant& b);

 private:
  uint16_t type_ = VT_EMPTY;
  int32_t i_ = 0;
  std::u16string s_;
  int16_t* ref_ = nullptr;
};

enum DispatchFlags : unsigned {
  DISPATCH_METHOD = 0x1,
  DISPATCH_PROPERTYGET = 0x2,
  DISPATCH_PROPERTYPUT = 0x4,
};

enum class InvokeStatus {
  kOk,
  kUnknownMember,  // no such DISPID, or the member does not support that kind of call
  kBadArgCount,
  kTypeMismatch,   // an argument cannot be coerced to its declared type
  kException,      // the handler threw; the control stays usable
};
const char* InvokeStatusName(InvokeStatus s);

class EventSink {
 public:
  virtual ~EventSink() = default;
  virtual void OnEvent(DISPID id, std::span<const Variant> args) = 0;
};

// What a host holds: a control created from a library, driven only by DISPID.
class ControlObject {
 public:
  virtual ~ControlObject() = default;
  // `result` may be null. A method without a result, and a property put, leave it VT_EMPTY.
  virtual InvokeStatus Invoke(DISPID id, unsigned flags, std::span<const Variant> args,
                              Variant* result) = 0;
  // The DISPID of a member by name, ignoring ASCII case; false when there is none.
  virtual bool GetIdOfName(std::string_view name, DISPID* id) const = 0;
  // The control's QWidget*, or nullptr for an invisible control.
  virtual void* Widget() { return nullptr; }
  // One sink at a time; nullptr detaches. The sink must outlive the attachment.
  void Advise(EventSink* sink) { sink_ = sink; }

 protected:
  void FireEvent(DISPID id, std::vector<Variant> args = {}) {
    if (sink_ != nullptr) sink_->OnEvent(id, args);
  }

 private:
  EventSink* sink_ = nullptr;
};

// The arguments as a handler sees them: already coerced to the declared types.
class Args {
 public:
  explicit Args(std::span<const Variant> v) : v_(v) {}
  size_t size() const { return v_.size(); }
  const Variant& operator[](size_t i) const { return v_[i]; }
  int16_t I2(size_t i) const { return v_[i].i2(); }
  int32_t I4(size_t i) const { return v_[i].i4(); }
  bool Bool(size_t i) const { return v_[i].boolean(); }
  const std::u16string& Bstr(size_t i) const { return v_[i].bstr(); }
  std::string Ansi(size_t i) const { return v_[i].ansi(); }

 private:
  std::span<const Variant> v_;
};

// One row of a control's dispatch map.
template <class C>
struct DispatchEntry {
  enum Kind { kMethod, kProperty };
  DISPID id;
  const char* name;
  Kind kind;
  uint16_t type;                 // method: result type (VT_EMPTY: none); property: value type
  std::vector<uint16_t> params;  // method parameter types
  std::function<Variant(C&, const Args&)> call;      // method, or property get
  std::function<void(C&, const Variant&)> put;       // property put; empty: read-only
};

template <class C>
DispatchEntry<C> Method(DISPID id, const char* name, uint16_t result,
                        std::vector<uint16_t> params,
                        std::function<Variant(C&, const Args&)> fn) {
  return {id, name, DispatchEntry<C>::kMethod, result, std::move(params), std::move(fn), {}};
}

// Properties over plain members: int32_t (long), int16_t (short), bool (BOOL) and std::string
// (text in the ANSI code page, a BSTR at the interface).
template <class C>
DispatchEntry<C> Property(DISPID id, const char* name, int32_t C::*m) {
  return {id, name, DispatchEntry<C>::kProperty, VT_I4, {},
          [m](C& c, const Args&) { return Variant::I4(c.*m); },
          [m](C& c, const Variant& v) { c.*m = v.i4(); }};
}
template <class C>
DispatchEntry<C> Property(DISPID id, const char* name, int16_t C::*m) {
  return {id, name, DispatchEntry<C>::kProperty, VT_I2, {},
          [m](C& c, const Args&) { return Variant::I2(c.*m); },
          [m](C& c, const Variant& v) { c.*m = v.i2(); }};
}
template <class C>
DispatchEntry<C> Property(DISPID id, const char* name, bool C::*m) {
  return {id, name, DispatchEntry<C>::kProperty, VT_BOOL, {},
          [m](C& c, const Args&) { return Variant::Bool(c.*m); },
          [m](C& c, const Variant& v) { c.*m = v.boolean(); }};
}
template <class C>
DispatchEntry<C> Property(DISPID id, const char* name, std::string C::*m) {
  return {id, name, DispatchEntry<C>::kProperty, VT_BSTR, {},
          [m](C& c, const Args&) { return Variant::FromAnsi(c.*m); },
          [m](C& c, const Variant& v) { c.*m = v.ansi(); }};
}
// A property with its own accessors; `put` may be empty for a read-only property.
template <class C>
DispatchEntry<C> Property(DISPID id, const char* name, uint16_t type,
                          std::function<Variant(C&)> get,
                          std::function<void(C&, const Variant&)> put) {
  return {id, name, DispatchEntry<C>::kProperty, type, {},
          [get = std::move(get)](C& c, const Args&) { return get(c); }, std::move(put)};
}

namespace internal {
// The type-erased dispatcher behind DispatchControl: checks and coerces, then calls `run`.
struct EntryView {
  DISPID id;
  const char* name;
  bool is_method;
  uint16_t type;
  const std::vector<uint16_t>* params;
  bool has_put;
};
InvokeStatus CheckAndCoerce(const EntryView& e, unsigned flags, std::span<const Variant> args,
                            std::vector<Variant>* coerced, bool* is_put);
bool NameEquals(std::string_view a, std::string_view b);
}  // namespace internal

// Base class of a control: supply the dispatch map (a static table) through DispatchMap().
template <class Self>
class DispatchControl : public ControlObject {
 public:
  InvokeStatus Invoke(DISPID id, unsigned flags, std::span<const Variant> args,
                      Variant* result) override {
    if (result != nullptr) *result = Variant();
    for (const DispatchEntry<Self>& e : Self::DispatchMap()) {
      if (e.id != id) continue;
      const internal::EntryView view{e.id, e.name, e.kind == DispatchEntry<Self>::kMethod,
                                     e.type, &e.params, static_cast<bool>(e.put)};
      std::vector<Variant> coerced;
      bool is_put = false;
      const InvokeStatus s = internal::CheckAndCoerce(view, flags, args, &coerced, &is_put);
      if (s != InvokeStatus::kOk) return s;
      Self& self = static_cast<Self&>(*this);
      try {
        if (is_put) {
          e.put(self, coerced[0]);
          return InvokeStatus::kOk;
        }
        Variant r = e.call(self, Args(coerced));
        if (result != nullptr && e.type != VT_EMPTY) {
          if (!r.ChangeType(e.type, result)) *result = Variant();
        }
      } catch (...) {
        return InvokeStatus::kException;
      }
      return InvokeStatus::kOk;
    }
    return InvokeStatus::kUnknownMember;
  }

  bool GetIdOfName(std::string_view name, DISPID* id) const override {
    for (const DispatchEntry<Self>& e : Self::DispatchMap()) {
      if (internal::NameEquals(e.name, name)) {
        *id = e.id;
        return true;
      }
    }
    return false;
  }
};

// --- Libraries and registration ---

struct ControlClass {
  const char* progid;       // e.g. "VELSEARCH.VelSearchCtrl.1"
  const char* clsid;        // fixed for all builds, e.g. "{7D1C2A40-...}"
  const char* description;  // e.g. "VelSearch Control"
  ControlObject* (*create)();
};

// Return codes of the registration entry points.
constexpr int32_t S_OK = 0;
constexpr int32_t SELFREG_E_CLASS = static_cast<int32_t>(0x80040201u);

// Registers or unregisters each class for the library that contains `address_in_library`.
int32_t RegisterControlClasses(std::span<const ControlClass> classes,
                               const void* address_in_library);
int32_t UnregisterControlClasses(std::span<const ControlClass> classes);
ControlObject* CreateFromClasses(std::span<const ControlClass> classes, const char* progid);

// The library path registered for `progid` (ProgID -> CLSID -> InprocServer32); false and a
// reason when a link is missing or the path is not absolute.
bool ResolveProgId(std::string_view progid, std::string* library, std::string* error);
// Creates a control by ProgID through the registry store and dlopen. nullptr (and a reason in
// *error, if given) when the ProgID is not registered, the library cannot be loaded, or it
// does not make that class.
std::unique_ptr<ControlObject> CreateControl(std::string_view progid, std::string* error = nullptr);

}  // namespace platform

// The three entry points of a control library, over a table of ControlClass rows.
#define ETOVASK_CONTROL_LIBRARY(classes)                                                   \
  extern "C" __attribute__((visibility("default"))) int32_t DllRegisterServer() {          \
    return ::platform::RegisterControlClasses(classes,                                     \
                                              reinterpret_cast<const void*>(&DllRegisterServer)); \
  }                                                                                        \
  extern "C" __attribute__((visibility("default"))) int32_t DllUnregisterServer() {        \
    return ::platform::UnregisterControlClasses(classes);                                  \
  }                                                                                        \
  extern "C" __attribute__((visibility("default"))) ::platform::ControlObject*             \
  EtovaskCreateControl(const char* progid) {                                               \
    return ::platform::CreateFromClasses(classes, progid);                                 \
  }

#endif  // ETOVASK_PLATFORM_AUTOMATION_H_
