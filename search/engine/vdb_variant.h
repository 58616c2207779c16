// A single field value as the tables and indexes pass it around: the engine's small stand-in for
// an automation VARIANT (2- and 4-byte integers, UTF-16 strings, and owned byte arrays).
#ifndef ETOVASK_SEARCH_ENGINE_VDB_VARIANT_H_
#define ETOVASK_SEARCH_ENGINE_VDB_VARIANT_H_

#include <cstdint>
#include <string>
#include <vector>

struct VdbVariant {
  enum Type { kEmpty, kI2, kI4, kString, kBytes };

  Type type = kEmpty;
  int32_t number = 0;          // kI2 (sign-extended 16 bits) and kI4
  std::u16string text;         // kString
  std::vector<uint8_t> bytes;  // kBytes: owned, so it never points into freed memory

  void Clear() {
    type = kEmpty;
    number = 0;
    text.clear();
    bytes.clear();
  }
  static VdbVariant I2(int16_t v) {
    VdbVariant r;
    r.type = kI2;
    r.number = v;
    return r;
  }
  static VdbVariant I4(int32_t v) {
    VdbVariant r;
    r.type = kI4;
    r.number = v;
    return r;
  }
  static VdbVariant String(std::u16string v) {
    VdbVariant r;
    r.type = kString;
    r.text = std::move(v);
    return r;
  }
};

#endif  // ETOVASK_SEARCH_ENGINE_VDB_VARIANT_H_
