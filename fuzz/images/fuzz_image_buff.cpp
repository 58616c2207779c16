// The image-buffer decoder, one- and two-part. The first input byte chooses the buffer kind and
// whether the harness enciphers the parts first: deciphering random bytes gives random TIFFs
// the fuzzer cannot steer, so in that mode the parts it writes are the TIFFs the reader sees,
// while the length fields and the layout stay exactly as given.
#include <cstdint>
#include <cstring>
#include <memory>
#include <string_view>

#include "display/codec/cast128.h"
#include "display/codec/image_buff_decoder.h"

namespace {

constexpr std::string_view kKey = "fuzz-image-key-0";

std::uint32_t Get32(const std::uint8_t* p) {
  return std::uint32_t{p[0]} | std::uint32_t{p[1]} << 8 | std::uint32_t{p[2]} << 16 |
         std::uint32_t{p[3]} << 24;
}

// Enciphers, in place, each part whose padded length fits inside the block.
void EncipherParts(std::uint8_t* block, std::size_t size, int parts) {
  CCast128 cipher;
  cipher.SetKey(std::span(reinterpret_cast<const std::uint8_t*>(kKey.data()), kKey.size()), {}, 0);
  std::size_t at = 0;
  for (int p = 0; p < parts && at + 4 <= size; ++p) {
    const std::uint64_t padded = (std::uint64_t{Get32(block + at)} + 7) & ~std::uint64_t{7};
    if (padded > size - at - 4) return;
    cipher.EncryptEcb(block + at + 4, block + at + 4, static_cast<std::size_t>(padded / 8));
    at += 4 + static_cast<std::size_t>(padded);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1) return 0;
  const bool two_parts = data[0] & 1;
  const bool encipher = data[0] & 2;
  const std::size_t n = size - 1;
  std::unique_ptr<std::uint8_t[]> block(new std::uint8_t[n ? n : 1]);
  if (n) std::memcpy(block.get(), data + 1, n);
  if (encipher) EncipherParts(block.get(), n, two_parts ? 2 : 1);

  CImageBuffDecoder decoder(kKey);
  bool ok;
  if (two_parts) {
    ok = decoder.ParseTwoParts(block.get(), n) && decoder.DecipherTwoParts() &&
         decoder.BuildGreyBmp();
  } else {
    ok = decoder.ParseOnePart(block.get(), n) && decoder.DecipherOnePart() &&
         decoder.BuildMonoBmp();
  }
  if (ok && decoder.BmpImage()[decoder.BmpSize() - 1] == 0x5A && decoder.Width() < 0) std::abort();
  return 0;
}
