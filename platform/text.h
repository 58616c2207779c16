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
// CompareNoCase's order for a text `a` of `a_size` units reached one by one through
// unit_of_a(i), e.g. where a file holds it.
template <typename UnitOfA>
int CompareNoCaseUnits(size_t a_size, UnitOfA unit_of_a, std::u16string_view b) {
  const size_t n = a_size < b.size() ? a_size : b.size();
  for (size_t i = 0; i < n; ++i) {
    const int ca = AsciiToLower(unit_of_a(i));
    const int cb = AsciiToLower(b[i]);
    if (ca != cb) return ca < cb ? -1 : 1;
  }
  if (a_size == b.size()) return 0;
  return a_size < b.size() ? -1 : 1;
}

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
