#include "search/rpc/ndr.h"

#include <bit>
#include <cstring>
#include <string>

namespace search_rpc {

void NdrWriter::Align(size_t n) {
  const size_t pad = (n - out_.size() % n) % n;
  if (pad != 0) out_.resize(out_.size() + pad);
}

void NdrWriter::Short(uint16_t v) {
  Align(2);
  const uint8_t bytes[2] = {static_cast<uint8_t>(v), static_cast<uint8_t>(v >> 8)};
  out_.insert(out_.end(), bytes, bytes + 2);
}

void NdrWriter::Long(uint32_t v) {
  Align(4);
  const uint8_t bytes[4] = {static_cast<uint8_t>(v), static_cast<uint8_t>(v >> 8),
                            static_cast<uint8_t>(v >> 16), static_cast<uint8_t>(v >> 24)};
  out_.insert(out_.end(), bytes, bytes + 4);
}

void NdrWriter::ConformantVaryingString(std::u16string_view text) {
  size_t len = text.find(u'\0');
  if (len == std::u16string_view::npos) len = text.size();
  const uint32_t count = static_cast<uint32_t>(len + 1);
  Long(count);
  Long(0);
  Long(count);
  for (size_t i = 0; i < len; ++i) Short(static_cast<uint16_t>(text[i]));
  Short(0);
}

void NdrWriter::UniqueUnitArray(const char16_t* units, size_t count, bool present) {
  if (!present) {
    Long(0);
    return;
  }
  Long(0x00020000);  // any non-zero referent will do; this is the customary first one
  Long(static_cast<uint32_t>(count));
  const size_t at = out_.size();
  out_.resize(at + 2 * count);
  uint8_t* to = out_.data() + at;
  if constexpr (std::endian::native == std::endian::little) {
    if (count > 0) std::memcpy(to, units, 2 * count);
  } else {
    for (size_t i = 0; i < count; ++i) {
      to[2 * i] = static_cast<uint8_t>(units[i]);
      to[2 * i + 1] = static_cast<uint8_t>(units[i] >> 8);
    }
  }
}

void NdrWriter::UniqueByteArray(const uint8_t* bytes, size_t count, bool present) {
  if (!present) {
    Long(0);
    return;
  }
  Long(0x00020000);
  Long(static_cast<uint32_t>(count));
  out_.insert(out_.end(), bytes, bytes + count);
}

bool NdrReader::Need(size_t n) {
  if (!ok_ || data_.size() - pos_ < n) ok_ = false;
  return ok_;
}

bool NdrReader::Align(size_t n) {
  const size_t pad = (n - pos_ % n) % n;
  if (!Need(pad)) return false;
  pos_ += pad;
  return true;
}

bool NdrReader::Small(uint8_t* v) {
  if (!Need(1)) return false;
  *v = data_[pos_++];
  return true;
}

bool NdrReader::Short(uint16_t* v) {
  if (!Align(2) || !Need(2)) return false;
  const uint8_t a = data_[pos_], b = data_[pos_ + 1];
  *v = little_endian_ ? static_cast<uint16_t>(a | b << 8) : static_cast<uint16_t>(b | a << 8);
  pos_ += 2;
  return true;
}

bool NdrReader::Long(uint32_t* v) {
  if (!Align(4) || !Need(4)) return false;
  uint32_t r = 0;
  for (int i = 0; i < 4; ++i) {
    const uint32_t byte = data_[pos_ + (little_endian_ ? i : 3 - i)];
    r |= byte << (8 * i);
  }
  *v = r;
  pos_ += 4;
  return true;
}

bool NdrReader::Units(uint32_t count, std::vector<char16_t>* units) {
  if (count > 0 && !Align(2)) return false;
  // Checked against what is actually there, so a forged count costs no allocation.
  if (!Need(static_cast<size_t>(count) * 2)) return false;
  units->resize(count);
  const uint8_t* from = data_.data() + pos_;
  if (little_endian_ == (std::endian::native == std::endian::little)) {
    if (count > 0) std::memcpy(units->data(), from, static_cast<size_t>(count) * 2);
  } else {
    for (uint32_t i = 0; i < count; ++i) {
      const uint8_t a = from[2 * i], b = from[2 * i + 1];
      (*units)[i] = little_endian_ ? static_cast<char16_t>(a | b << 8)
                                   : static_cast<char16_t>(b | a << 8);
    }
  }
  pos_ += static_cast<size_t>(count) * 2;
  return true;
}

bool NdrReader::Bytes(uint32_t count, std::vector<uint8_t>* bytes) {
  if (!Need(count)) return false;
  bytes->assign(data_.begin() + pos_, data_.begin() + pos_ + count);
  pos_ += count;
  return true;
}

bool NdrReader::Skip(size_t n) {
  if (!Need(n)) return false;
  pos_ += n;
  return true;
}

bool NdrReader::ReadUuid(Uuid* uuid) {
  uint32_t time_low = 0;
  uint16_t time_mid = 0, time_hi = 0;
  // The UUID's own fields are not aligned beyond their natural sizes, which its 16-byte layout
  // already satisfies wherever it sits on a 4-byte boundary.
  if (!Long(&time_low) || !Short(&time_mid) || !Short(&time_hi) || !Need(8)) return false;
  uuid->time_low = time_low;
  uuid->time_mid = time_mid;
  uuid->time_hi_and_version = time_hi;
  for (size_t i = 0; i < 8; ++i) uuid->clock_seq_and_node[i] = data_[pos_ + i];
  pos_ += 8;
  return true;
}

bool ReadConformantVaryingString(NdrReader* in, uint32_t max_units, std::u16string* text) {
  uint32_t maximum = 0, offset = 0, actual = 0;
  if (!in->Long(&maximum) || !in->Long(&offset) || !in->Long(&actual)) return false;
  if (offset != 0 || actual == 0 || actual > maximum || actual > max_units) return false;
  std::vector<char16_t> units;
  if (!in->Units(actual, &units)) return false;
  if (units.back() != u'\0') return false;
  // The text is what precedes the first NUL, as a C-string reader on the other side sees it.
  size_t len = 0;
  while (units[len] != u'\0') ++len;
  text->assign(units.begin(), units.begin() + len);
  return true;
}

}  // namespace search_rpc
