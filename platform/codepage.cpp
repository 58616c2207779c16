/*
 * Converts text between UTF-16 and one process-wide narrow encoding by way of iconv. The
 * encoding's name is settled on first use and then stays fixed. The free functions hand their work
 * to a converter belonging to the calling thread, so calls need no lock. Both directions run a
 * loop that refills a small stack buffer and puts "?" where iconv stops at input it cannot
 * convert.
 */
#include "platform/codepage.h"

#include <errno.h>
#include <iconv.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace platform {

namespace {

constexpr const char* kDefaultCodePage = "GB18030";

// Tries both directions, since a Converter opens both; a name iconv accepts in only one of them is
// refused.
bool CanOpen(const char* name) {
  iconv_t a = iconv_open(name, "UTF-16LE");
  if (a == reinterpret_cast<iconv_t>(-1)) return false;
  iconv_close(a);
  iconv_t b = iconv_open("UTF-16LE", name);
  if (b == reinterpret_cast<iconv_t>(-1)) return false;
  iconv_close(b);
  return true;
}

// One pair of descriptors per thread: iconv_t holds shift state and must not be shared.
class Converter {
 public:
  // The two opens succeed or fail separately: a direction whose descriptor is kBad returns an
  // empty string, while the other still works.
  Converter() {
    to_ = iconv_open(AnsiCodePage().c_str(), "UTF-16LE");
    from_ = iconv_open("UTF-16LE", AnsiCodePage().c_str());
  }
  ~Converter() {
    if (to_ != kBad) iconv_close(to_);
    if (from_ != kBad) iconv_close(from_);
  }
  Converter(const Converter&) = delete;
  Converter& operator=(const Converter&) = delete;

  static Converter& ForThread() {
    thread_local Converter c;
    return c;
  }

  std::string ToAnsi(std::u16string_view text) {
    std::string out;
    if (to_ == kBad) return out;
    // The descriptor outlives the call, so shift state left by an earlier text is cleared first.
    iconv(to_, nullptr, nullptr, nullptr, nullptr);
    // Each UTF-16 unit as little-endian bytes, independent of the host's byte order.
    std::string in;
    in.reserve(text.size() * 2);
    for (char16_t c : text) {
      // U+4E2D goes in as the bytes 2D 4E, matching the "UTF-16LE" the descriptor was opened with.
      in.push_back(static_cast<char>(c & 0xFF));
      in.push_back(static_cast<char>(c >> 8));
    }
    char* src = in.data();
    size_t src_left = in.size();
    char buf[512];
    while (src_left > 0) {
      char* dst = buf;
      size_t dst_left = sizeof buf;
      const size_t r = iconv(to_, &src, &src_left, &dst, &dst_left);
      // Appended before the result is checked: a call that fails has still written what it
      // converted up to the stopping point, and has moved src there.
      out.append(buf, dst - buf);
      if (r != static_cast<size_t>(-1)) continue;
      if (errno == E2BIG) continue;
      // Unmappable or malformed input (an unpaired surrogate): one "?" for the character, then
      // resume after it. A surrogate pair is one character.
      size_t skip = 2;
      // D83D DE00 is skipped as 4 bytes and gives one "?"; D83D followed by 0041 skips 2, so the
      // "A" is still converted.
      if (src_left >= 4) {
        const unsigned hi = static_cast<unsigned char>(src[0]) |
                            static_cast<unsigned char>(src[1]) << 8;
        const unsigned lo = static_cast<unsigned char>(src[2]) |
                            static_cast<unsigned char>(src[3]) << 8;
        if (hi >= 0xD800 && hi <= 0xDBFF && lo >= 0xDC00 && lo <= 0xDFFF) skip = 4;
      }
      if (skip > src_left) skip = src_left;
      out.push_back('?');
      src += skip;
      src_left -= skip;
      iconv(to_, nullptr, nullptr, nullptr, nullptr);
    }
    // Flush any shift sequence a stateful code page needs at the end.
    char* dst = buf;
    size_t dst_left = sizeof buf;
    iconv(to_, nullptr, nullptr, &dst, &dst_left);
    out.append(buf, dst - buf);
    return out;
  }

  std::u16string FromAnsi(std::string_view bytes) {
    std::u16string out;
    if (from_ == kBad) return out;
    iconv(from_, nullptr, nullptr, nullptr, nullptr);
    std::string in(bytes);
    char* src = in.data();
    size_t src_left = in.size();
    char buf[512];
    auto flush = [&](const char* end) {
      for (const char* p = buf; p + 1 < end; p += 2) {
        out.push_back(static_cast<char16_t>(static_cast<unsigned char>(p[0]) |
                                            static_cast<unsigned char>(p[1]) << 8));
      }
    };
    while (src_left > 0) {
      char* dst = buf;
      size_t dst_left = sizeof buf;
      const size_t r = iconv(from_, &src, &src_left, &dst, &dst_left);
      flush(dst);
      if (r != static_cast<size_t>(-1)) continue;
      if (errno == E2BIG) continue;
      out.push_back(u'?');
      // One "?" stands for the whole unfinished tail.
      if (errno == EINVAL) break;  // a sequence cut off at the end
      // Only one byte is dropped, so a valid character starting at the next byte is kept.
      ++src;
      --src_left;
      iconv(from_, nullptr, nullptr, nullptr, nullptr);
    }
    return out;
  }

 private:
  static inline const iconv_t kBad = reinterpret_cast<iconv_t>(-1);
  iconv_t to_;
  iconv_t from_;
};

}  // namespace

const std::string& AnsiCodePage() {
  // Initialised once even when threads race here; later changes to the environment have no effect.
  static const std::string name = [] {
    const char* env = std::getenv("ETOVASK_ACP");
    if (env != nullptr && *env != '\0') {
      if (CanOpen(env)) return std::string(env);
      std::fprintf(stderr, "ETOVASK_ACP=%s is not a code page iconv knows; using %s\n", env,
                   kDefaultCodePage);
    }
    return std::string(kDefaultCodePage);
  }();
  return name;
}

std::string ToAnsi(std::u16string_view text) { return Converter::ForThread().ToAnsi(text); }

std::u16string FromAnsi(std::string_view bytes) {
  return Converter::ForThread().FromAnsi(bytes);
}

size_t AnsiLength(std::u16string_view text) { return ToAnsi(text).size(); }

}  // namespace platform
