// Small builders for hand-made test input: coded bit strings and minimal TIFF files whose
// every field the test chooses, so that malformed variants are one argument away.
#ifndef ETOVASK_TESTS_IMAGES_TIFF_BUILDER_H_
#define ETOVASK_TESTS_IMAGES_TIFF_BUILDER_H_

#include <cstdint>
#include <string>
#include <vector>

namespace imagetest {

// "001 1011 011" -> bytes, first bit in the most significant place, padded with 0 bits.
// Blanks are ignored.
inline std::vector<std::uint8_t> Bits(const std::string& text) {
  std::vector<std::uint8_t> out;
  int n = 0;
  for (char c : text) {
    if (c != '0' && c != '1') continue;
    if (n % 8 == 0) out.push_back(0);
    if (c == '1') out.back() |= static_cast<std::uint8_t>(0x80 >> (n % 8));
    ++n;
  }
  return out;
}

struct Entry {
  std::uint16_t tag;
  std::uint16_t type;  // 3 SHORT, 4 LONG
  std::uint32_t count;
  std::uint32_t value;  // SHORT values go in the first two bytes of the field
};

class TiffBuilder {
 public:
  explicit TiffBuilder(bool big_endian = false) : big_(big_endian) {}

  // Appends raw bytes after the header and returns their offset.
  std::uint32_t AddData(const std::vector<std::uint8_t>& data) {
    const std::uint32_t at = static_cast<std::uint32_t>(8 + data_.size());
    data_.insert(data_.end(), data.begin(), data.end());
    return at;
  }
  void Add(Entry e) { entries_.push_back(e); }
  // The usual tags of a 1-bit plane with one strip at `strip` (or an array, with count > 1).
  void AddPlaneTags(std::uint32_t width, std::uint32_t height, std::uint16_t compression,
                    std::uint32_t strip, std::uint32_t rows_per_strip,
                    std::uint32_t strip_count = 1) {
    Add({256, 4, 1, width});
    Add({257, 4, 1, height});
    Add({258, 3, 1, 1});
    Add({259, 3, 1, compression});
    Add({262, 3, 1, 0});
    Add({273, 4, strip_count, strip});
    Add({277, 3, 1, 1});
    if (rows_per_strip) Add({278, 4, 1, rows_per_strip});
  }
  void SetNextIfd(std::uint32_t v) { next_ifd_ = v; }
  void SetVersion(std::uint16_t v) { version_ = v; }

  std::vector<std::uint8_t> Build() const {
    std::vector<std::uint8_t> out;
    out.push_back(big_ ? 'M' : 'I');
    out.push_back(big_ ? 'M' : 'I');
    Put16(&out, version_);
    const std::uint32_t ifd = static_cast<std::uint32_t>(8 + data_.size());
    Put32(&out, ifd);
    out.insert(out.end(), data_.begin(), data_.end());
    Put16(&out, static_cast<std::uint16_t>(entries_.size()));
    for (const Entry& e : entries_) {
      Put16(&out, e.tag);
      Put16(&out, e.type);
      Put32(&out, e.count);
      if (e.type == 3 && e.count <= 2) {
        Put16(&out, static_cast<std::uint16_t>(e.value));
        Put16(&out, static_cast<std::uint16_t>(e.value >> 16));
      } else {
        Put32(&out, e.value);
      }
    }
    Put32(&out, next_ifd_);
    return out;
  }

 private:
  void Put16(std::vector<std::uint8_t>* o, std::uint16_t v) const {
    if (big_) {
      o->push_back(static_cast<std::uint8_t>(v >> 8));
      o->push_back(static_cast<std::uint8_t>(v));
    } else {
      o->push_back(static_cast<std::uint8_t>(v));
      o->push_back(static_cast<std::uint8_t>(v >> 8));
    }
  }
  void Put32(std::vector<std::uint8_t>* o, std::uint32_t v) const {
    if (big_) {
      Put16(o, static_cast<std::uint16_t>(v >> 16));
      Put16(o, static_cast<std::uint16_t>(v));
    } else {
      Put16(o, static_cast<std::uint16_t>(v));
      Put16(o, static_cast<std::uint16_t>(v >> 16));
    }
  }

  bool big_;
  std::uint16_t version_ = 42;
  std::uint32_t next_ifd_ = 0;
  std::vector<std::uint8_t> data_;
  std::vector<Entry> entries_;
};

}  // namespace imagetest

#endif  // ETOVASK_TESTS_IMAGES_TIFF_BUILDER_H_
