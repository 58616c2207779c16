// Disk.id from a disc: any bytes must give a plain yes or no.
#include <cstddef>
#include <cstdint>

#include "search/engine/database_config.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const bool one = ParseDiskId(data, size, 1);
  const bool two = ParseDiskId(data, size, 2);
  if (one && two) __builtin_trap();  // a disc has one number
  return 0;
}
