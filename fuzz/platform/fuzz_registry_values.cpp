// Feeds arbitrary bytes to the parser of a registry key's values file. Whatever it keeps must
// survive a write and a second read unchanged.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/registry.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const std::vector<platform::RegValue> values = platform::ParseRegistryValues(text);
  const std::string written = platform::SerializeRegistryValues(values);
  const std::vector<platform::RegValue> again = platform::ParseRegistryValues(written);
  if (again.size() != values.size()) __builtin_trap();
  for (size_t i = 0; i < values.size(); ++i) {
    if (again[i].name != values[i].name || again[i].type != values[i].type ||
        again[i].data != values[i].data) {
      __builtin_trap();
    }
  }
  return 0;
}
