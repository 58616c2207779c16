// UTF-16 text helpers shared by every subsystem. The system's strings are char16_t throughout
// (wchar_t is 32 bits here), so the few C-library routines the logic needs are written once.
#ifndef ETOVASK_PLATFORM_TEXT_H_
#define ETOVASK_PLATFORM_TEXT_H_

#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>

namespace platform {

// Invalid input (bad UTF-8 sequences, unpaired surrogates) becomes U+FFFD; never throws.
std::u16string Utf8ToUtf16(std::string_view utf8);
std::string Utf16ToUtf8(std::u16string_view utf16);

// Only the six ASCII white-space characters (space, \t \n \v \f \r) count.
bool IsAsciiSpace(char16_t c);
char16_t AsciiToLower(char16_t c);
char16_t AsciiToUpper(char16_t c);
// Compares with ASCII letters folded; other units compare by value. Returns <0, 0 or >0.
int CompareNoCase(std::u16string_view a, std::u16string_view b);
bool EqualsNoCase(std::u16string_view a, std::u16string_view b);
// CompareNoCase for a text `a` held as `a_units` little-endian UTF-16 units, as files hold it.
int CompareNoCaseLE(const uint8_t* a, size_t a_units, std::u16string_view b);

// C atoi: skips leading ASCII white space, an optional sign, then decimal digits up to the first
// non-digit; no digits gives 0. Values beyond int32 wrap modulo 2^32 as the 32-bit machine did.
int32_t AtoI(std::u16string_view s);
// Strict: optional surrounding ASCII white space, optional sign, at least one digit, nothing
// else. False on overflow of int32.
bool ParseInt32(std::u16string_view s, int32_t* out);

// The decimal form of a 32-bit integer, held in place: for the writers that put thousands of
// numbers into documents, where a string per number would be the bulk of the work.
class Decimal {
 public:
  explicit Decimal(int32_t value);
  std::u16string_view view() const { return {units_ + begin_, sizeof units_ / sizeof *units_ - begin_}; }
  std::u16string text() const { return std::u16string(view()); }

 private:
  char16_t units_[11];  // "-2147483648" is the longest
  size_t begin_;
};

// One formatting argument: an integer, a single UTF-16 unit or a string.
class FormatArg {
 public:
  FormatArg(int v) : kind_(kInt), i_(v) {}
  FormatArg(long v) : kind_(kInt), i_(v) {}
  FormatArg(long long v) : kind_(kInt), i_(v) {}
  FormatArg(unsigned v) : kind_(kInt), i_(v) {}
  FormatArg(unsigned long v) : kind_(kInt), i_(static_cast<long long>(v)) {}
  FormatArg(char16_t c) : kind_(kChar), i_(c) {}
  FormatArg(std::u16string_view s) : kind_(kString), s_(s) {}
  FormatArg(const char16_t* s) : kind_(kString), s_(s) {}
  FormatArg(const std::u16string& s) : kind_(kString), s_(s) {}

  enum Kind { kInt, kChar, kString };
  Kind kind() const { return kind_; }
  long long integer() const { return i_; }
  std::u16string_view string() const { return s_; }

 private:
  Kind kind_;
  long long i_ = 0;
  std::u16string_view s_;
};

// printf-style formatting for the conversions the system uses: %d %i %u %x %X %c %s %%, with the
// '0' and '-' flags and a width (e.g. "%04x"). %x/%X print the value as unsigned 32 bits.
// A conversion without an argument, or an unknown one, is copied as it stands.
std::u16string Format(std::u16string_view fmt, std::initializer_list<FormatArg> args);

}  // namespace platform

#endif  // ETOVASK_PLATFORM_TEXT_H_
