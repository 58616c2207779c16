// Feeds arbitrary bytes to the profile reader and writer. Layout of an input: byte 0 and 1 give
// the lengths (mod 16) of the section and key names that follow, byte 2 the buffer size; the
// rest is the file. Beyond "no crash, no over-read", a value the writer accepted must read back.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/ini.h"
#include "platform/text.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 3) return 0;
  std::string_view in(reinterpret_cast<const char*>(data), size);
  const size_t section_len = static_cast<uint8_t>(in[0]) % 16;
  const size_t key_len = static_cast<uint8_t>(in[1]) % 16;
  const size_t buffer = static_cast<uint8_t>(in[2]);
  in.remove_prefix(3);
  if (in.size() < section_len + key_len) return 0;
  const std::u16string section = platform::Utf8ToUtf16(in.substr(0, section_len));
  const std::u16string key = platform::Utf8ToUtf16(in.substr(section_len, key_len));
  const std::string_view file = in.substr(section_len + key_len);

  const std::u16string got = platform::ReadProfileString(file, section, key, u"default", buffer);
  if (buffer == 0 ? !got.empty() : got.size() >= buffer) __builtin_trap();

  std::string updated;
  if (platform::UpdateProfileString(file, section, key, u"Value 42", &updated)) {
    if (platform::ReadProfileString(updated, section, key, u"", 64) != u"Value 42") {
      __builtin_trap();
    }
  }
  return 0;
}
