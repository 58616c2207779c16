// Private-profile (ini) files with the semantics the system was written against: sections and
// keys ignore case, the first match wins, values are trimmed and lose one pair of quotes, a
// present-but-empty key reads "", and a value is cut to (size - 1) units on a character boundary.
// Files are UTF-8 (a UTF-16LE file with a byte-order mark is read too); CRLF or LF line ends.
#ifndef ETOVASK_PLATFORM_INI_H_
#define ETOVASK_PLATFORM_INI_H_

#include <cstddef>
#include <map>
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

// A profile decoded once for many reads, for long lists read key by key (an installer's copy
// list, its list of installed files): every Read answers as ReadProfileString on the same bytes
// would, without decoding the file again.
class ProfileReader {
 public:
  explicit ProfileReader(std::string_view file_bytes);
  std::u16string Read(std::u16string_view section, std::u16string_view key,
                      std::u16string_view def, size_t size) const;
  // The number of lines of the file, a bound on the entries it can hold.
  size_t line_count() const { return line_count_; }

 private:
  // Folded section name -> folded key name -> the raw value; the first occurrence wins.
  std::map<std::u16string, std::map<std::u16string, std::u16string>> entries_;
  size_t line_count_ = 0;
};

}  // namespace platform

#endif  // ETOVASK_PLATFORM_INI_H_
