/*
 * Converts between UTF-8 and UTF-16, compares and parses UTF-16 text, and formats numbers and
 * strings into it. Malformed input to the converters becomes U+FFFD instead of an error, so they
 * always return a text. Apart from case folding and spaces, which are ASCII only, nothing here
 * depends on a locale, and no state is shared between calls.
 */
#include "platform/text.h"

#include <cstdint>

namespace platform {

namespace {

constexpr char16_t kReplacement = 0xFFFD;

// Expects a code point up to 0x10FFFF that is no surrogate, which the caller has checked. U+1F600
// less 0x10000 is 0xF600; its upper bits 0x3D give 0xD83D and its lower ten bits 0x200 give
// 0xDE00.
void AppendCodePoint(std::u16string* out, char32_t cp) {
  if (cp < 0x10000) {
    out->push_back(static_cast<char16_t>(cp));
  } else {
    cp -= 0x10000;
    out->push_back(static_cast<char16_t>(0xD800 + (cp >> 10)));
    out->push_back(static_cast<char16_t>(0xDC00 + (cp & 0x3FF)));
  }
}

bool IsHighSurrogate(char16_t c) { return c >= 0xD800 && c <= 0xDBFF; }
bool IsLowSurrogate(char16_t c) { return c >= 0xDC00 && c <= 0xDFFF; }

}  // namespace

std::u16string Utf8ToUtf16(std::string_view utf8) {
  std::u16string out;
  // Enough for the whole result: each unit written uses up at least one byte, and four bytes make
  // two units.
  out.reserve(utf8.size());
  size_t i = 0;
  const size_t n = utf8.size();
  while (i < n) {
    const unsigned char b0 = static_cast<unsigned char>(utf8[i]);
    if (b0 < 0x80) {
      out.push_back(b0);
      ++i;
      continue;
    }
    size_t len;
    char32_t cp;
    char32_t min;
    // 0xC0 and 0xC1 could begin only overlong forms, and bytes from 0xF5 up only values past
    // 0x10FFFF. They go to the last branch together with stray continuation bytes.
    if (b0 >= 0xC2 && b0 <= 0xDF) {
      len = 2, cp = b0 & 0x1F, min = 0x80;
    } else if (b0 >= 0xE0 && b0 <= 0xEF) {
      len = 3, cp = b0 & 0x0F, min = 0x800;
    } else if (b0 >= 0xF0 && b0 <= 0xF4) {
      len = 4, cp = b0 & 0x07, min = 0x10000;
    } else {
      out.push_back(kReplacement);
      ++i;
      continue;
    }
    // A malformed sequence costs one replacement and resumes at the first byte that is not a
    // continuation of it, so a stray lead byte never swallows the following ASCII.
    size_t k = 1;
    bool ok = true;
    for (; k < len; ++k) {
      if (i + k >= n) { ok = false; break; }
      const unsigned char b = static_cast<unsigned char>(utf8[i + k]);
      if ((b & 0xC0) != 0x80) { ok = false; break; }
      cp = (cp << 6) | (b & 0x3F);
    }
    // Catches sequences of the right shape with a forbidden value: E0 80 80 decodes to 0, below
    // the minimum 0x800, and ED A0 80 to the surrogate 0xD800. Here k equals len, so the whole
    // sequence becomes one replacement.
    if (ok && (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF))) ok = false;
    if (!ok) {
      out.push_back(kReplacement);
      i += k;  // k >= 1
      continue;
    }
    AppendCodePoint(&out, cp);
    i += len;
  }
  return out;
}

std::string Utf16ToUtf8(std::u16string_view utf16) {
  std::string out;
  // Only a first guess: a unit can need up to three bytes, and the string then grows.
  out.reserve(utf16.size());
  for (size_t i = 0; i < utf16.size(); ++i) {
    char32_t cp = utf16[i];
    if (IsHighSurrogate(utf16[i])) {
      if (i + 1 < utf16.size() && IsLowSurrogate(utf16[i + 1])) {
        // Reverses AppendCodePoint: 0xD83D 0xDE00 gives 0x10000 + 0xF400 + 0x200 = 0x1F600. The
        // extra increment then skips the low half, which would otherwise be taken for an unpaired
        // one.
        cp = 0x10000 + ((cp - 0xD800) << 10) + (utf16[i + 1] - 0xDC00);
        ++i;
      } else {
        // Only the lone high surrogate is replaced; the unit after it is handled in the next
        // round.
        cp = kReplacement;
      }
    } else if (IsLowSurrogate(utf16[i])) {
      cp = kReplacement;
    }
    if (cp < 0x80) {
      out.push_back(static_cast<char>(cp));
    } else if (cp < 0x800) {
      out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
      out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else if (cp < 0x10000) {
      out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
      out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else {
      out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
      out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    }
  }
  return out;
}

bool IsAsciiSpace(char16_t c) {
  return c == u' ' || c == u'\t' || c == u'\n' || c == u'\v' || c == u'\f' || c == u'\r';
}

char16_t AsciiToLower(char16_t c) { return (c >= u'A' && c <= u'Z') ? c + (u'a' - u'A') : c; }
char16_t AsciiToUpper(char16_t c) { return (c >= u'a' && c <= u'z') ? c - (u'a' - u'A') : c; }

int CompareNoCase(std::u16string_view a, std::u16string_view b) {
  return CompareNoCaseUnits(a.size(), [a](size_t i) { return a[i]; }, b);
}

bool EqualsNoCase(std::u16string_view a, std::u16string_view b) {
  return a.size() == b.size() && CompareNoCase(a, b) == 0;
}

// Never reports failure: text without digits gives 0, and anything after the digits is ignored, so
// "12ab" gives 12. Too large a number wraps, "4294967297" to 1. ParseInt32 is the strict
// counterpart.
int32_t AtoI(std::u16string_view s) {
  size_t i = 0;
  while (i < s.size() && IsAsciiSpace(s[i])) ++i;
  bool negative = false;
  if (i < s.size() && (s[i] == u'+' || s[i] == u'-')) negative = s[i++] == u'-';
  // Unsigned arithmetic wraps by definition, which gives the 32-bit machine's result without
  // signed overflow.
  uint32_t v = 0;
  while (i < s.size() && s[i] >= u'0' && s[i] <= u'9') v = v * 10u + (s[i++] - u'0');
  if (negative) v = 0u - v;
  return static_cast<int32_t>(v);
}

// Accepts a number with spaces around it and nothing else, and writes *out only on success.
bool ParseInt32(std::u16string_view s, int32_t* out) {
  size_t i = 0;
  while (i < s.size() && IsAsciiSpace(s[i])) ++i;
  bool negative = false;
  if (i < s.size() && (s[i] == u'+' || s[i] == u'-')) negative = s[i++] == u'-';
  const size_t digits_start = i;
  int64_t v = 0;
  while (i < s.size() && s[i] >= u'0' && s[i] <= u'9') {
    v = v * 10 + (s[i++] - u'0');
    // Checked at each digit, so v cannot overflow however long the text is. 2147483648 itself must
    // pass here because it is valid after a minus sign; the range check below refuses it without
    // one.
    if (v > 2147483648LL) return false;
  }
  if (i == digits_start) return false;
  while (i < s.size() && IsAsciiSpace(s[i])) ++i;
  if (i != s.size()) return false;
  if (negative) v = -v;
  if (v > INT32_MAX || v < INT32_MIN) return false;
  *out = static_cast<int32_t>(v);
  return true;
}

namespace {

// Remainders come lowest digit first, hence the insertion at the front. The loop runs once even
// for 0, which gives "0".
std::u16string Digits(unsigned long long v, unsigned base, bool upper) {
  const char* table = upper ? "0123456789ABCDEF" : "0123456789abcdef";
  std::u16string d;
  do {
    d.insert(d.begin(), static_cast<char16_t>(table[v % base]));
    v /= base;
  } while (v != 0);
  return d;
}

}  // namespace

// Fills units_ from its end backwards, leaving begin_ at the first unit in use. The array needs
// room for 11 units, the length of "-2147483648".
Decimal::Decimal(int32_t value) {
  begin_ = sizeof units_ / sizeof *units_;
  // The magnitude in 32 unsigned bits, so that INT32_MIN has one.
  uint32_t magnitude = value < 0 ? 0u - static_cast<uint32_t>(value) : static_cast<uint32_t>(value);
  do {
    units_[--begin_] = static_cast<char16_t>(u'0' + magnitude % 10);
    magnitude /= 10;
  } while (magnitude != 0);
  if (value < 0) units_[--begin_] = u'-';
}

// Takes the arguments from left to right, one per recognised conversion. The kind each argument
// carries decides how it is read, so a conversion that does not match it still yields text.
std::u16string Format(std::u16string_view fmt, std::initializer_list<FormatArg> args) {
  std::u16string out;
  out.reserve(fmt.size() + 16);
  auto next = args.begin();
  size_t i = 0;
  while (i < fmt.size()) {
    if (fmt[i] != u'%') {
      out.push_back(fmt[i++]);
      continue;
    }
    const size_t start = i++;
    // Both flags may be given in any order; when both are, the left alignment wins in the padding
    // below.
    bool zero = false, left = false;
    while (i < fmt.size() && (fmt[i] == u'0' || fmt[i] == u'-')) {
      if (fmt[i] == u'0') zero = true; else left = true;
      ++i;
    }
    size_t width = 0;
    while (i < fmt.size() && fmt[i] >= u'0' && fmt[i] <= u'9') {
      // Widths beyond any real use are capped so a hostile format cannot ask for gigabytes.
      if (width < 4096) width = width * 10 + (fmt[i] - u'0');
      ++i;
    }
    while (i < fmt.size() && (fmt[i] == u'l' || fmt[i] == u'h')) ++i;
    // The format ended inside a conversion: what there is of it is copied as it stands, so "50%"
    // stays "50%".
    if (i >= fmt.size()) {
      out.append(fmt.substr(start));
      break;
    }
    const char16_t conv = fmt[i++];
    if (conv == u'%') {
      out.push_back(u'%');
      continue;
    }
    const bool known = conv == u'd' || conv == u'i' || conv == u'u' || conv == u'x' ||
                       conv == u'X' || conv == u'c' || conv == u's';
    // An unknown conversion, or one with no argument left, is copied unchanged and uses up no
    // argument.
    if (!known || next == args.end()) {
      out.append(fmt.substr(start, i - start));
      continue;
    }
    const FormatArg& arg = *next++;
    std::u16string body;
    bool numeric = false;
    switch (conv) {
      case u'd':
      case u'i': {
        // A string is inserted as text and numeric stays false, so a zero flag pads it with
        // spaces.
        if (arg.kind() == FormatArg::kString) {
          body = std::u16string(arg.string());
          break;
        }
        numeric = true;
        const long long v = arg.integer();
        // Negating in unsigned arithmetic gives even the lowest long long its magnitude.
        body = v < 0 ? u"-" + Digits(0ULL - static_cast<unsigned long long>(v), 10, false)
                     : Digits(static_cast<unsigned long long>(v), 10, false);
        break;
      }
      case u'u':
      case u'x':
      case u'X':
        if (arg.kind() == FormatArg::kString) {
          body = std::u16string(arg.string());
          break;
        }
        numeric = true;
        // Cut to 32 bits first, so -1 prints as "ffffffff" with %x.
        body = Digits(static_cast<uint32_t>(arg.integer()), conv == u'u' ? 10 : 16, conv == u'X');
        break;
      case u'c':
        if (arg.kind() == FormatArg::kString) {
          body = std::u16string(arg.string().substr(0, 1));
        } else {
          body.push_back(static_cast<char16_t>(arg.integer()));
        }
        break;
      case u's':
        if (arg.kind() == FormatArg::kString) {
          body = std::u16string(arg.string());
        } else if (arg.kind() == FormatArg::kChar) {
          body.push_back(static_cast<char16_t>(arg.integer()));
        } else {
          body = Format(u"%d", {arg.integer()});
        }
        break;
    }
    if (body.size() < width) {
      const size_t pad = width - body.size();
      if (left) {
        body.append(pad, u' ');
      } else if (zero && numeric) {
        // Zeros go after the sign: -42 under "%05d" has a pad of 2 inserted at 1, giving "-0042".
        const size_t at = (!body.empty() && body[0] == u'-') ? 1 : 0;
        body.insert(at, pad, u'0');
      } else {
        body.insert(0, pad, u' ');
      }
    }
    out += body;
  }
  return out;
}

}  // namespace platform
