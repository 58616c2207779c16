/*
 * Converts values between automation types, checks calls before a handler runs, and finds and
 * loads control libraries through the registry. DispatchControl::Invoke() passes each call to
 * CheckAndCoerce(), which uses Variant::ChangeType() to build a separate list of converted
 * arguments. On the library side, RegisterControlClasses() writes the keys that ResolveProgId()
 * later follows for CreateControl(), so a class must be registered before a host can create it by
 * name. CreateControl() then loads the library and asks its exported factory for the object.
 */
#include "platform/automation.h"

#include <dlfcn.h>
#include <limits.h>
#include <stdlib.h>

#include "platform/codepage.h"
#include "platform/registry.h"
#include "platform/text.h"

namespace platform {

Variant Variant::I2(int16_t v) {
  Variant r;
  r.type_ = VT_I2;
  r.i_ = v;
  return r;
}

Variant Variant::I4(int32_t v) {
  Variant r;
  r.type_ = VT_I4;
  r.i_ = v;
  return r;
}

Variant Variant::Bool(bool v) {
  Variant r;
  r.type_ = VT_BOOL;
  // True is stored as -1, so converting it to a number with ChangeType() gives -1 and not 1.
  r.i_ = v ? VARIANT_TRUE : VARIANT_FALSE;
  return r;
}

Variant Variant::Bstr(std::u16string v) {
  Variant r;
  r.type_ = VT_BSTR;
  r.s_ = std::move(v);
  return r;
}

Variant Variant::FromUtf8(std::string_view utf8) { return Bstr(Utf8ToUtf16(utf8)); }
Variant Variant::FromAnsi(std::string_view ansi) { return Bstr(platform::FromAnsi(ansi)); }

Variant Variant::I2Ref(int16_t* p) {
  Variant r;
  // Stores the pointer and not the number, so i2() and ChangeType() read whatever the short holds
  // at that moment.
  r.type_ = VT_I2 | VT_BYREF;
  r.ref_ = p;
  return r;
}

int16_t Variant::i2() const {
  if (type_ == VT_I2) return static_cast<int16_t>(i_);
  if (type_ == (VT_I2 | VT_BYREF) && ref_ != nullptr) return *ref_;
  return 0;
}

// Does not convert: a VT_I2 value gives 0 here. Use ChangeType() first when the stored type may
// differ.
int32_t Variant::i4() const { return type_ == VT_I4 ? i_ : 0; }
bool Variant::boolean() const { return type_ == VT_BOOL && i_ != 0; }
std::string Variant::ansi() const { return type_ == VT_BSTR ? ToAnsi(s_) : std::string(); }

bool Variant::ChangeType(uint16_t to, Variant* out) const {
  // The value as a number, when it is one.
  bool numeric = true;
  int64_t n = 0;
  switch (type_) {
    case VT_EMPTY: n = 0; break;
    case VT_I2:
    case VT_I4:
    case VT_BOOL: n = i_; break;
    case VT_I2 | VT_BYREF:
      if (ref_ == nullptr) return false;
      n = *ref_;
      break;
    case VT_BSTR: {
      // Text is not parsed yet, because a text target needs no number and must accept words as
      // well.
      numeric = false;
      break;
    }
    default: return false;
  }
  switch (to) {
    case VT_EMPTY:
      *out = Variant();
      return true;
    case VT_BSTR:
      if (type_ == VT_BSTR) {
        *out = *this;
      } else if (type_ == VT_EMPTY) {
        *out = Bstr(u"");
      } else if (type_ == VT_BOOL) {
        *out = Bstr(n != 0 ? u"True" : u"False");
      } else {
        *out = Bstr(Utf8ToUtf16(std::to_string(n)));
      }
      return true;
    case VT_I2:
    case VT_I4:
    case VT_BOOL:
      break;
    default:
      return false;
  }
  if (!numeric) {
    if (to == VT_BOOL) {
      // The comma expression stores the result and then returns true. Only these two words are
      // special; other text must parse as a number, so "5" becomes True because it is not 0.
      if (EqualsNoCase(s_, u"True")) return *out = Bool(true), true;
      if (EqualsNoCase(s_, u"False")) return *out = Bool(false), true;
    }
    int32_t parsed;
    if (!ParseInt32(s_, &parsed)) return false;
    n = parsed;
  }
  if (to == VT_BOOL) {
    *out = Bool(n != 0);
  } else if (to == VT_I2) {
    // n is 64 bits wide, so the value is compared before it is narrowed: 40000 fails as VT_I2
    // instead of wrapping to a negative number.
    if (n < INT16_MIN || n > INT16_MAX) return false;
    *out = I2(static_cast<int16_t>(n));
  } else {
    if (n < INT32_MIN || n > INT32_MAX) return false;
    *out = I4(static_cast<int32_t>(n));
  }
  return true;
}

// A BOOL prints as TRUE or FALSE here, while ChangeType() to text gives True or False, so the two
// texts are not interchangeable.
std::string Variant::ToDisplayString() const {
  switch (type_) {
    case VT_BOOL: return i_ != 0 ? "TRUE" : "FALSE";
    case VT_I2:
    case VT_I4: return std::to_string(i_);
    case VT_I2 | VT_BYREF: return ref_ != nullptr ? std::to_string(*ref_) : std::string();
    case VT_BSTR: return Utf16ToUtf8(s_);
    default: return std::string();
  }
}

bool operator==(const Variant& a, const Variant& b) {
  // Compares type and contents without converting: I2(1) differs from I4(1), and two by-reference
  // values are equal only if they point to the same short.
  return a.type_ == b.type_ && a.i_ == b.i_ && a.s_ == b.s_ && a.ref_ == b.ref_;
}

const char* InvokeStatusName(InvokeStatus s) {
  switch (s) {
    case InvokeStatus::kOk: return "ok";
    case InvokeStatus::kUnknownMember: return "unknown member";
    case InvokeStatus::kBadArgCount: return "bad argument count";
    case InvokeStatus::kTypeMismatch: return "type mismatch";
    case InvokeStatus::kException: return "exception in control";
  }
  return "?";
}

namespace internal {

// Decides whether a call fits one dispatch row and fills *coerced with the converted arguments.
// Use *coerced only on kOk: after a type mismatch it may be partly filled.
InvokeStatus CheckAndCoerce(const EntryView& e, unsigned flags, std::span<const Variant> args,
                            std::vector<Variant>* coerced, bool* is_put) {
  coerced->clear();
  *is_put = false;
  if (e.is_method) {
    // Hosts that cannot tell a method from a property call it with both flags; either will do.
    if ((flags & (DISPATCH_METHOD | DISPATCH_PROPERTYGET)) == 0) {
      return InvokeStatus::kUnknownMember;
    }
    if (args.size() != e.params->size()) return InvokeStatus::kBadArgCount;
    // Sized in advance because ChangeType() writes into each element in place. For a VT_I2
    // parameter the text "12" arrives as the short 12, while "x" ends the call with a type
    // mismatch.
    coerced->resize(args.size());
    for (size_t i = 0; i < args.size(); ++i) {
      if (!args[i].ChangeType((*e.params)[i], &(*coerced)[i])) return InvokeStatus::kTypeMismatch;
    }
    return InvokeStatus::kOk;
  }
  // Tested before the read case, so a call carrying both the put and the get flag is treated as a
  // put.
  if (flags & DISPATCH_PROPERTYPUT) {
    if (!e.has_put) return InvokeStatus::kUnknownMember;
    if (args.size() != 1) return InvokeStatus::kBadArgCount;
    coerced->resize(1);
    if (!args[0].ChangeType(e.type, &(*coerced)[0])) return InvokeStatus::kTypeMismatch;
    *is_put = true;
    return InvokeStatus::kOk;
  }
  // A property read accepts the method flag too, for the same hosts as above, but takes no
  // arguments.
  if ((flags & (DISPATCH_PROPERTYGET | DISPATCH_METHOD)) == 0) return InvokeStatus::kUnknownMember;
  if (!args.empty()) return InvokeStatus::kBadArgCount;
  return InvokeStatus::kOk;
}

bool NameEquals(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    // The cast to unsigned char keeps bytes from 0x80 up from turning negative where char is
    // signed.
    if (AsciiToLower(static_cast<unsigned char>(a[i])) !=
        AsciiToLower(static_cast<unsigned char>(b[i]))) {
      return false;
    }
  }
  return true;
}

}  // namespace internal

namespace {

// ProgIDs and CLSIDs become key names: a '\' would walk to another key.
bool ValidKeyText(std::string_view s) {
  // Empty text is refused as well, since the path built from it would lack the key's own name.
  return !s.empty() && s.size() <= 255 && s.find('\\') == std::string_view::npos &&
         s.find('\0') == std::string_view::npos;
}

bool SetDefault(const std::string& path, std::string_view value) {
  RegKey k;
  return k.Create(path) == RegStatus::kOk && k.SetString("", value) == RegStatus::kOk;
}

}  // namespace

int32_t RegisterControlClasses(std::span<const ControlClass> classes,
                               const void* address_in_library) {
  // dladdr() tells which loaded file contains the given address; the macro in the header passes a
  // function of the control library itself.
  Dl_info info{};
  if (dladdr(address_in_library, &info) == 0 || info.dli_fname == nullptr) return SELFREG_E_CLASS;
  // The path the library was loaded by, when absolute: a control installed behind a link is
  // registered where it was installed.
  char resolved[PATH_MAX];
  // Only a relative path is resolved, against the current directory. The stored path has to be
  // absolute, as ResolveProgId() refuses any other.
  if (info.dli_fname[0] != '/' && realpath(info.dli_fname, resolved) == nullptr) {
    return SELFREG_E_CLASS;
  }
  const std::string library = info.dli_fname[0] == '/' ? info.dli_fname : resolved;
  for (const ControlClass& c : classes) {
    if (!ValidKeyText(c.progid) || !ValidKeyText(c.clsid)) return SELFREG_E_CLASS;
    const std::string prog = std::string("HKCR\\") + c.progid;
    const std::string cls = std::string("HKCR\\CLSID\\") + c.clsid;
    RegKey server;
    // The steps run in order and stop at the first failure. InprocServer32 has to be created by
    // SetDefault() before it is opened to add ThreadingModel. Keys already written are not removed
    // on failure.
    const bool ok = SetDefault(prog, c.description) && SetDefault(prog + "\\CLSID", c.clsid) &&
                    SetDefault(cls, c.description) &&
                    SetDefault(cls + "\\InprocServer32", library) &&
                    server.Open(cls + "\\InprocServer32", RegKey::kWrite) == RegStatus::kOk &&
                    server.SetString("ThreadingModel", "Apartment") == RegStatus::kOk &&
                    SetDefault(cls + "\\ProgID", c.progid);
    if (!ok) return SELFREG_E_CLASS;
  }
  return S_OK;
}

int32_t UnregisterControlClasses(std::span<const ControlClass> classes) {
  for (const ControlClass& c : classes) {
    if (!ValidKeyText(c.progid) || !ValidKeyText(c.clsid)) return SELFREG_E_CLASS;
    RegKey classes_root, clsid_root;
    RegStatus s = classes_root.Open("HKCR", RegKey::kWrite);
    // A key that is not found counts as removed, so unregistering twice, or after a partial
    // registration, still succeeds.
    if (s == RegStatus::kOk) s = classes_root.DeleteTree(c.progid);
    if (s != RegStatus::kOk && s != RegStatus::kNotFound) return SELFREG_E_CLASS;
    s = clsid_root.Open("HKCR\\CLSID", RegKey::kWrite);
    if (s == RegStatus::kOk) s = clsid_root.DeleteTree(c.clsid);
    if (s != RegStatus::kOk && s != RegStatus::kNotFound) return SELFREG_E_CLASS;
  }
  return S_OK;
}

ControlObject* CreateFromClasses(std::span<const ControlClass> classes, const char* progid) {
  if (progid == nullptr) return nullptr;
  for (const ControlClass& c : classes) {
    // The name is matched without regard to ASCII case. The new object belongs to the caller;
    // CreateControl() puts it in a unique_ptr.
    if (internal::NameEquals(c.progid, progid)) return c.create();
  }
  return nullptr;
}

// Follows two keys, first from ProgID to CLSID and then from CLSID to library. On false *library
// may still hold a path that was read but refused, so use it only on true.
bool ResolveProgId(std::string_view progid, std::string* library, std::string* error) {
  if (!ValidKeyText(progid)) {
    *error = "invalid ProgID";
    return false;
  }
  RegKey k;
  std::string clsid;
  if (k.Open("HKCR\\" + std::string(progid) + "\\CLSID") != RegStatus::kOk ||
      k.QueryString("", &clsid) != RegStatus::kOk) {
    *error = "ProgID " + std::string(progid) + " is not registered";
    return false;
  }
  // The CLSID was read from the registry and becomes part of the next path, so it gets the same
  // check as the ProgID.
  if (!ValidKeyText(clsid)) {
    *error = "ProgID " + std::string(progid) + " names an invalid CLSID";
    return false;
  }
  if (k.Open("HKCR\\CLSID\\" + clsid + "\\InprocServer32") != RegStatus::kOk ||
      k.QueryString("", library) != RegStatus::kOk) {
    *error = "class " + clsid + " has no library";
    return false;
  }
  // A relative path would be looked up through the loader's search path, not the one
  // registered.
  if (library->empty() || (*library)[0] != '/') {
    *error = "library path of class " + clsid + " is not absolute";
    return false;
  }
  return true;
}

std::unique_ptr<ControlObject> CreateControl(std::string_view progid, std::string* error) {
  std::string scratch;
  // Gives the code below a string to write to, so it need not test error each time.
  if (error == nullptr) error = &scratch;
  std::string library;
  if (!ResolveProgId(progid, &library, error)) return nullptr;
  // Kept loaded for the rest of the process: objects, widgets and static state of the library
  // may outlive any one control.
  void* handle = dlopen(library.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (handle == nullptr) {
    // Read once and kept, because dlerror() clears the message when it returns it.
    const char* e = dlerror();
    *error = "cannot load " + library + ": " + (e != nullptr ? e : "unknown error");
    return nullptr;
  }
  using Factory = ControlObject* (*)(const char*);
  // The name must match the extern "C" function that ETOVASK_CONTROL_LIBRARY defines, since
  // dlsym() looks it up as plain text.
  auto factory = reinterpret_cast<Factory>(dlsym(handle, "EtovaskCreateControl"));
  if (factory == nullptr) {
    *error = library + " is not a control library";
    return nullptr;
  }
  // A string_view need not end in a NUL, and the factory takes a C string, so a copy is made.
  const std::string id(progid);
  std::unique_ptr<ControlObject> control(factory(id.c_str()));
  if (!control) *error = library + " does not make " + id;
  return control;
}

}  // namespace platform
