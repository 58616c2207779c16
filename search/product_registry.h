// The product's registry key HKLM\SOFTWARE\Velnor\e-Tovask Dict (RootPath, Version, ImageKey)
// and the Run key, shared by the search control and the installer tools. Texts are UTF-8, as the
// store keeps them; the read limits count bytes in the system's ANSI code page, as the values
// were sized.
//
// The readers open every level read-only and never create a key, so an ordinary user's program
// start neither needs write access nor reports a key that is simply not there yet. Only
// OpenProductKey, the installer's, creates.
#ifndef ETOVASK_SEARCH_PRODUCT_REGISTRY_H_
#define ETOVASK_SEARCH_PRODUCT_REGISTRY_H_

#include <string>
#include <string_view>

namespace velsearch {

inline constexpr char kProductKey[] = "HKLM\\SOFTWARE\\Velnor\\e-Tovask Dict";
inline constexpr char kRunKey[] = "HKLM\\SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Run";

// Creates (or opens) SOFTWARE, Velnor and e-Tovask Dict in turn. At the first level that fails it
// shows that level's message and returns false.
bool OpenProductKey();
// RootPath: true with a non-empty REG_SZ value of at most 259 bytes (REG_EXPAND_SZ and every
// other type are refused). A level that exists but
// cannot be opened shows its message; a missing one is a quiet false.
bool ReadRootPath(std::string* out);
// Version: as ReadRootPath, for a value of at most 9 bytes.
bool ReadVersion(std::string* out);
// Write into the existing product key, never creating it and showing nothing. On failure *why
// (when given) names the value and the store's reason.
bool WriteRootPath(std::string_view text, std::string* why = nullptr);
bool WriteVersion(std::string_view text, std::string* why = nullptr);
// ImageKey, the display control's key to the data's pictures: written by setup from the install
// medium, removed by UnInstall with the controls' registrations.
bool WriteImageKey(std::string_view key, std::string* why = nullptr);
bool WriteRunValue(std::string_view name, std::string_view text);
// True when the value existed and was deleted.
bool DeleteRunValue(std::string_view name);
// The removals UnInstall counts: true when the value is not there afterwards, whether it was
// deleted or never written (setup writes no Run value); false, with the reason in *why, when it
// stays.
bool RemoveImageKey(std::string* why);
bool RemoveRunValue(std::string_view name, std::string* why);

}  // namespace velsearch

#endif  // ETOVASK_SEARCH_PRODUCT_REGISTRY_H_
