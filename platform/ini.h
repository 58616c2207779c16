// Private-profile (ini) files with the semantics the system was written against: sections and
// keys ignore case, the first match wins, values are trimmed and lose one pair of quotes, a
// present-but-empty key reads "", and a value is cut to (size - 1) units on a character boundary.
// Files are UTF-8 (a UTF-16LE file with a byte-order mark is read too); CRLF or LF line ends.
#ifndef ETOVASK_PLATFORM_INI_H_
#define ETOVASK_PLATFORM_INI_H_

#include <cstddef>
#include <string>
#include <string_view>

namespace platform {

// Missing file, section or key gives `def` (cut the same way). size 0 gives "".
std::u16string GetPrivateProfileString(std::u16string_view section, std::u16string_view key,
                                       std::u16string_view def, size_t size,
                                       const std::string& path);
// The value read like atoi; `def` when the key is missing or its value is empty.
int GetPrivateProfileInt(std::u16string_view section, std::u16string_view key, int def,
                         const std::string& path);
// Sets section/key = value, keeping every other line of the file; creates file and section as
// needed. Refuses (false) CR, LF or NUL in section, key or value. Writes atomically.
bool WritePrivateProfileString(std::u16string_view section, std::u16string_view key,
                               std::u16string_view value, const std::string& path);

// The same two operations on a profile held in memory (the bytes of a whole file). The file
// functions above are these plus reading and an atomic replace; the fuzz target drives these.
std::u16string ReadProfileString(std::string_view file_bytes, std::u16string_view section,
                                 std::u16string_view key, std::u16string_view def, size_t size);
// Writes the updated file into *out; false (and *out untouched) for a refused name or value.
bool UpdateProfileString(std::string_view file_bytes, std::u16string_view section,
                         std::u16string_view key, std::u16string_view value, std::string* out);

}  // namespace platform

#endif  // ETOVASK_PLATFORM_INI_H_
