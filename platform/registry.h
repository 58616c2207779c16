// A file-backed registry store. Each key is a folder below the store's root; a key's values live
// in one file inside its folder, rewritten whole through a temporary file and rename(), so a
// reader always sees a complete set. Key and value names match ignoring ASCII case and keep the
// case they were created with.
//
// Paths are written as on the original system: a hive, then keys separated by '\', e.g.
// "HKLM\SOFTWARE\Velnor\e-Tovask Dict". Hives: HKLM / HKEY_LOCAL_MACHINE, HKCU /
// HKEY_CURRENT_USER, and HKCR / HKEY_CLASSES_ROOT, which is HKLM\SOFTWARE\Classes.
//
// Readers open keys read-only, never create anything and never lock, so an ordinary user can run
// programs against a store that only the installer may write. Writers exclude each other through
// a lock file in the root that only the store's owner can open, so nothing another user can open
// or lock ever makes a writer wait. Texts are UTF-8.
#ifndef ETOVASK_PLATFORM_REGISTRY_H_
#define ETOVASK_PLATFORM_REGISTRY_H_

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace platform {

// ETOVASK_REGISTRY_ROOT, or /var/lib/etovask/registry. Read on every call so that tests can
// point each case at a fresh folder.
std::string RegistryRoot();

// Why the last change this thread asked of the store was refused, when the store itself was at
// fault (its root or its writers' lock is not one only its owner controls, e.g. "<root>:
// belongs to another user ..."); "" after a change that got past that. Also said on stderr.
std::string LastRegistryProblem();

enum class RegStatus {
  kOk,
  kNotFound,      // no such key or value
  kAccessDenied,  // a write through a read-only key, or the file system refused
  kWrongType,     // the value exists with another type
  kInvalid,       // a malformed path or name
  kNotEmpty,      // DeleteKey on a key that still has subkeys
  kIoError,
};
const char* RegStatusName(RegStatus s);

enum class RegType : uint32_t { kNone = 0, kSz = 1, kExpandSz = 2, kBinary = 3, kDword = 4 };

struct RegValue {
  std::string name;  // "" is the key's default value
  RegType type = RegType::kNone;
  std::string data;  // text for kSz/kExpandSz, raw bytes for kBinary, decimal text for kDword
};

class RegKey {
 public:
  enum Access { kRead, kWrite };

  RegKey() = default;
  RegKey(RegKey&&) noexcept = default;
  RegKey& operator=(RegKey&&) noexcept = default;
  RegKey(const RegKey&) = delete;
  RegKey& operator=(const RegKey&) = delete;

  // Opens an existing key; never creates. A hive always opens.
  RegStatus Open(std::string_view path, Access access = kRead);
  RegStatus Open(const RegKey& parent, std::string_view subpath, Access access = kRead);
  // Opens or creates each missing level in turn, with write access. On failure nothing below
  // the failing level exists, and *failed_level (if given) is the 0-based index of the level
  // below the hive that could not be opened or created (0 also when the hive itself failed).
  RegStatus Create(std::string_view path, int* failed_level = nullptr);
  RegStatus Create(const RegKey& parent, std::string_view subpath, int* failed_level = nullptr);
  void Close();

  bool is_open() const { return open_; }
  bool writable() const { return open_ && access_ == kWrite; }
  // The key's path with the case of the stored names, e.g. "HKLM\SOFTWARE\Velnor".
  std::string path() const;

  RegStatus QueryValue(std::string_view name, RegValue* out) const;
  // kWrongType unless the value is REG_SZ or REG_EXPAND_SZ.
  RegStatus QueryString(std::string_view name, std::string* out) const;
  RegStatus QueryDword(std::string_view name, uint32_t* out) const;
  RegStatus SetString(std::string_view name, std::string_view value);
  RegStatus SetDword(std::string_view name, uint32_t value);
  RegStatus SetValue(const RegValue& value);
  RegStatus DeleteValue(std::string_view name);
  // Deletes a direct subkey that has no subkeys of its own (its values go with it).
  RegStatus DeleteKey(std::string_view subkey);
  // Deletes a subkey with everything below it.
  RegStatus DeleteTree(std::string_view subkey);

  RegStatus EnumValues(std::vector<RegValue>* out) const;
  RegStatus EnumSubkeys(std::vector<std::string>* out) const;

 private:
  friend class RegistryTestPeer;
  RegStatus OpenLevels(int hive, std::vector<std::string> levels, Access access, bool create,
                       int* failed_level);
  std::string Folder() const;
  RegStatus Load(std::vector<RegValue>* values) const;
  template <typename Edit>
  RegStatus Modify(Edit edit);

  bool open_ = false;
  Access access_ = kRead;
  int hive_ = 0;
  std::vector<std::string> levels_;  // stored names, hive excluded
  bool virtual_ = false;             // a key the store does not hold (see ShellFolder values)
};

// Splits a path into its hive index and its key names; false for an unknown hive or an empty
// or over-long name.
bool ParseRegistryPath(std::string_view path, int* hive, std::vector<std::string>* levels);

// The text of a key's values file, both ways (exposed for the fuzz target and tests).
std::vector<RegValue> ParseRegistryValues(std::string_view text);
std::string SerializeRegistryValues(const std::vector<RegValue>& values);

}  // namespace platform

#endif  // ETOVASK_PLATFORM_REGISTRY_H_
