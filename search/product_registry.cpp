#include "search/product_registry.h"

#include "platform/codepage.h"
#include "platform/messages.h"
#include "platform/registry.h"
#include "platform/text.h"

namespace velsearch {
namespace {

constexpr const char* kLevels[] = {"SOFTWARE", "Velnor", "e-Tovask Dict"};
constexpr const char16_t* kLevelMessages[] = {
    u"Open key SOFTWARE error",
    u"Open key VELNOR error",
    u"Open key e-Tovask Dict error",
};

void ShowLevelMessage(int level) {
  if (level < 0 || level > 2) level = 0;
  platform::ShowMessageBox(kLevelMessages[level], u"e-Tovask Dictionary", platform::MB_OK | platform::MB_ICONWARNING);
}

// Opens the product key level by level for reading. A level that is not there is no error worth
// a message; one that is there but refuses us is.
bool OpenProductKeyForReading(platform::RegKey* key) {
  platform::RegKey parent;
  if (parent.Open("HKLM", platform::RegKey::kRead) != platform::RegStatus::kOk) {
    ShowLevelMessage(0);
    return false;
  }
  for (int level = 0; level < 3; ++level) {
    platform::RegKey child;
    platform::RegStatus s = child.Open(parent, kLevels[level], platform::RegKey::kRead);
    if (s == platform::RegStatus::kNotFound) return false;
    if (s != platform::RegStatus::kOk) {
      ShowLevelMessage(level);
      return false;
    }
    parent = std::move(child);
  }
  *key = std::move(parent);
  return true;
}

bool ReadProductValue(const char* name, size_t max_ansi_bytes, std::string* out) {
  platform::RegKey key;
  if (!OpenProductKeyForReading(&key)) return false;
  // Only a plain string counts: an expandable one would name a different folder or kind once
  // something expanded it, so it is not what the installer wrote.
  platform::RegValue value;
  if (key.QueryValue(name, &value) != platform::RegStatus::kOk || value.type != platform::RegType::kSz) return false;
  if (value.data.empty() || platform::AnsiLength(platform::Utf8ToUtf16(value.data)) > max_ansi_bytes) return false;
  *out = std::move(value.data);
  return true;
}

// "NAME in KEY: cannot be ...: REASON", the report of a value that could not be changed.
bool Failed(std::string* why, std::string_view name, const char* key, const char* what,
            platform::RegStatus status) {
  if (why != nullptr) {
    *why = std::string(name) + " in " + key + ": cannot be " + what + " (" +
           platform::RegStatusName(status) + ")";
  }
  return false;
}

bool WriteProductValue(const char* name, std::string_view text, std::string* why) {
  platform::RegKey key;
  platform::RegStatus s = key.Open(kProductKey, platform::RegKey::kWrite);
  if (s == platform::RegStatus::kOk) s = key.SetString(name, text);
  return s == platform::RegStatus::kOk || Failed(why, name, kProductKey, "written", s);
}

// Deletes the value `name` of `key_path`; a value or key that is not there counts as removed.
bool RemoveValue(const char* key_path, std::string_view name, std::string* why) {
  platform::RegKey key;
  platform::RegStatus s = key.Open(key_path, platform::RegKey::kWrite);
  if (s == platform::RegStatus::kOk) s = key.DeleteValue(name);
  return s == platform::RegStatus::kOk || s == platform::RegStatus::kNotFound ||
         Failed(why, name, key_path, "deleted", s);
}

}  // namespace

bool OpenProductKey() {
  platform::RegKey key;
  int failed_level = 0;
  if (key.Create(kProductKey, &failed_level) == platform::RegStatus::kOk) return true;
  ShowLevelMessage(failed_level);
  return false;
}

bool ReadRootPath(std::string* out) { return ReadProductValue("RootPath", 259, out); }
bool ReadVersion(std::string* out) { return ReadProductValue("Version", 9, out); }
bool WriteRootPath(std::string_view text, std::string* why) {
  return WriteProductValue("RootPath", text, why);
}
bool WriteVersion(std::string_view text, std::string* why) {
  return WriteProductValue("Version", text, why);
}
bool WriteImageKey(std::string_view key, std::string* why) {
  return WriteProductValue("ImageKey", key, why);
}
bool RemoveImageKey(std::string* why) { return RemoveValue(kProductKey, "ImageKey", why); }
bool RemoveRunValue(std::string_view name, std::string* why) {
  return RemoveValue(kRunKey, name, why);
}

bool WriteRunValue(std::string_view name, std::string_view text) {
  platform::RegKey key;
  if (key.Open(kRunKey, platform::RegKey::kWrite) != platform::RegStatus::kOk) return false;
  return key.SetString(name, text) == platform::RegStatus::kOk;
}

bool DeleteRunValue(std::string_view name) {
  platform::RegKey key;
  if (key.Open(kRunKey, platform::RegKey::kWrite) != platform::RegStatus::kOk) return false;
  return key.DeleteValue(name) == platform::RegStatus::kOk;
}

}  // namespace velsearch
