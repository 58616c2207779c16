#include "search/rpc/ndr.h"

#include <string>

namespace search_rpc {

void NdrWriter::ConformantVaryingString(std::u16string_view text) {
  size_t len = text.find(u'\0');
  if (len == std::u16string_view::npos) len = text.size();
  const uint32_t count = static_cast<uint32_t>(len + 1);
  Long(count);
  Long(0);
  Long(count);
  uint8_t* to = Grow(2 * count);
  for (size_t i = 0; i < len; ++i) StoreShort(to + 2 * i, static_cast<uint16_t>(text[i]));
  StoreShort(to + 2 * len, 0);
}

void NdrWriter::UniqueUnitArray(const char16_t* units, size_t count, bool present) {
  if (!present) {
    Long(0);
    return;
  }
  Long(kFirstReferent);
  Long(static_cast<uint32_t>(count));
  uint8_t* to = Grow(2 * count);
  if constexpr (std::endian::native == std::endian::little) {
    if (count > 0) std::memcpy(to, units, 2 * count);
  } else {
    for (size_t i = 0; i < count; ++i) StoreShort(to + 2 * i, static_cast<uint16_t>(units[i]));
  }
}

void NdrWriter::UniqueByteArray(const uint8_t* bytes, size_t count, bool present) {
  if (!present) {
    Long(0);
    return;
  }
  Long(kFirstReferent);
  Long(static_cast<uint32_t>(count));
  out_->insert(out_->end(), bytes, bytes + count);
}

bool NdrReader::Bytes(uint32_t count, std::vector<uint8_t>* bytes) {
  if (!Need(count)) return false;
  bytes->assign(data_.begin() + pos_, data_.begin() + pos_ + count);
  pos_ += count;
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
  // Read straight into the text, which keeps the room an earlier request gave it.
  if (!in->Units(actual, text)) return false;
  if (text->back() != u'\0') return false;
  // The text is what precedes the first NUL, as a C-string reader on the other side sees it.
  text->resize(text->find(u'\0'));
  return true;
}

}  // namespace search_rpc
