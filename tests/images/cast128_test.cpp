/*
 * Checks CCast128 against the RFC 2144 vectors, against nettle and against itself. The class reads
 * each 32-bit word in little-endian order while the RFC and nettle use big-endian, so Swap32
 * converts keys, inputs and outputs wherever the two meet. The remaining tests compare in-place
 * with separate buffers and follow the key through setting, refusal and release.
 */
#include "display/codec/cast128.h"

#include <gtest/gtest.h>
#include <nettle/cast128.h>

#include <array>
#include <cstring>
#include <memory>
#include <random>
#include <vector>

namespace {

using Bytes = std::vector<std::uint8_t>;

// Reverses the bytes of every 4-byte group: the media's word order against the RFC's.
Bytes Swap32(Bytes b) {
  // 01 23 45 67 becomes 67 45 23 01, and a second call restores it. A tail shorter than 4 bytes
  // would stay as it is.
  for (std::size_t i = 0; i + 4 <= b.size(); i += 4) {
    std::swap(b[i], b[i + 3]);
    std::swap(b[i + 1], b[i + 2]);
  }
  return b;
}

std::unique_ptr<CCast128> Keyed(const Bytes& key) {
  auto c = std::make_unique<CCast128>();
  // EXPECT and not ASSERT, because ASSERT needs a function returning void. The key also fills the
  // second argument, which does not affect single blocks: KeyHandling passes {} there and expects
  // the same output.
  EXPECT_TRUE(c->SetKey(key, key, 0));
  return c;
}

const Bytes kRfcKey = {0x01, 0x23, 0x45, 0x67, 0x12, 0x34, 0x56, 0x78,
                       0x23, 0x45, 0x67, 0x89, 0x34, 0x56, 0x78, 0x9A};

TEST(Cast128, RfcVectorInLittleEndianWordOrder) {
  const Bytes key = {0x67, 0x45, 0x23, 0x01, 0x78, 0x56, 0x34, 0x12,
                     0x89, 0x67, 0x45, 0x23, 0x9A, 0x78, 0x56, 0x34};
  const Bytes plain = {0x67, 0x45, 0x23, 0x01, 0xEF, 0xCD, 0xAB, 0x89};
  const Bytes cipher = {0xE5, 0x4F, 0x8B, 0x23, 0xB2, 0x44, 0x7E, 0x84};
  ASSERT_EQ(key, Swap32(kRfcKey));

  CCast128 c;
  ASSERT_TRUE(c.SetKey(key, {}, 0));
  Bytes out(8);
  c.EncryptBlock(out.data(), plain.data());
  EXPECT_EQ(out, cipher);
  c.DecryptBlock(out.data(), cipher.data());
  EXPECT_EQ(out, plain);

  // The RFC's own byte order must not give the RFC's answer here.
  CCast128 unreversed;
  ASSERT_TRUE(unreversed.SetKey(kRfcKey, {}, 0));
  const Bytes rfc_plain = Swap32(plain);
  unreversed.EncryptBlock(out.data(), rfc_plain.data());
  EXPECT_NE(out, Swap32(cipher));
}

// RFC 2144 B.2: a million rounds of keying each half with the other.
TEST(Cast128, RfcMaintenanceTest) {
  Bytes a = Swap32(kRfcKey), b = Swap32(kRfcKey);
  CCast128 ca, cb;
  for (int i = 0; i < 1000000; ++i) {
    ASSERT_TRUE(cb.SetKey(b, {}, 0));
    // Each half of a is enciphered in place under b. Only then does the changed a become the key
    // for b, so the order of the two steps matters.
    cb.EncryptBlock(a.data(), a.data());
    cb.EncryptBlock(a.data() + 8, a.data() + 8);
    ASSERT_TRUE(ca.SetKey(a, {}, 0));
    ca.EncryptBlock(b.data(), b.data());
    ca.EncryptBlock(b.data() + 8, b.data() + 8);
  }
  EXPECT_EQ(a, Swap32({0xEE, 0xA9, 0xD0, 0xA2, 0x49, 0xFD, 0x3B, 0xA6, 0xB3, 0x43, 0x6F, 0xB8,
                       0x9D, 0x6D, 0xCA, 0x92}));
  EXPECT_EQ(b, Swap32({0xB2, 0xC9, 0x5E, 0xB0, 0x0C, 0x31, 0xAD, 0x71, 0x80, 0xAC, 0x05, 0xB8,
                       0xE8, 0x3D, 0x69, 0x6E}));
}

TEST(Cast128, MatchesNettleWithWordsReversed) {
  // A fixed seed repeats the same 200 keys and blocks on every run.
  std::mt19937 rng(2144);
  for (int trial = 0; trial < 200; ++trial) {
    Bytes key(16), block(64);
    for (auto& k : key) k = static_cast<std::uint8_t>(rng());
    for (auto& x : block) x = static_cast<std::uint8_t>(rng());

    cast128_ctx ref;
    const Bytes ref_key = Swap32(key);
    cast128_set_key(&ref, ref_key.data());
    Bytes ref_out(block.size());
    const Bytes ref_in = Swap32(block);
    cast128_encrypt(&ref, ref_in.size(), ref_out.data(), ref_in.data());

    auto c = Keyed(key);
    Bytes ours(block.size());
    // Takes a count of blocks, 64 / 8 = 8, whereas nettle's call above takes bytes.
    c->EncryptEcb(ours.data(), block.data(), block.size() / 8);
    ASSERT_EQ(ours, Swap32(ref_out)) << "trial " << trial;

    Bytes back(block.size());
    for (std::size_t i = 0; i < block.size(); i += 8) c->DecryptBlock(back.data() + i, ours.data() + i);
    ASSERT_EQ(back, block);
  }
}

TEST(Cast128, InPlaceEqualsOutOfPlace) {
  auto keyed = Keyed(Bytes(16, 0x5A));
  CCast128& c = *keyed;
  // 4104 bytes are 513 blocks, so code that handles several blocks at a time is left with a
  // remainder.
  Bytes data(4096 + 8);  // an odd number of blocks
  for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<std::uint8_t>(i * 7);
  Bytes separate(data.size());
  for (std::size_t i = 0; i < data.size(); i += 8) c.DecryptBlock(separate.data() + i, data.data() + i);
  Bytes in_place = data;
  // The bulk call in place must match the block-by-block result written to a separate buffer.
  // Enciphering in place afterwards must bring back the data.
  c.DecryptEcb(in_place.data(), in_place.data(), in_place.size() / 8);
  EXPECT_EQ(in_place, separate);
  for (std::size_t i = 0; i < data.size(); i += 8) c.EncryptBlock(in_place.data() + i, in_place.data() + i);
  EXPECT_EQ(in_place, data);
}

TEST(Cast128, KeyHandling) {
  CCast128 c;
  EXPECT_EQ(c.BlockSize(), 8u);
  EXPECT_EQ(c.KeyLength(), 16u);
  EXPECT_FALSE(c.HasKey());
  // Only 16 bytes are accepted: shorter keys are not padded and longer ones not cut.
  for (std::size_t bad : {0u, 8u, 15u, 17u, 32u}) {
    EXPECT_FALSE(c.SetKey(Bytes(bad, 1), {}, 0)) << bad;
    EXPECT_FALSE(c.HasKey()) << bad;
  }

  // Re-keying replaces the schedule entirely: the result equals a fresh object's.
  const Bytes k1(16, 0x11), k2(16, 0x22), block(8, 0x33);
  ASSERT_TRUE(c.SetKey(k1, {}, 0));
  ASSERT_TRUE(c.SetKey(k2, {}, 0));
  Bytes a(8), b(8);
  c.EncryptBlock(a.data(), block.data());
  Keyed(k2)->EncryptBlock(b.data(), block.data());
  EXPECT_EQ(a, b);

  // A refused key leaves no key behind, and FreeKeys really forgets.
  EXPECT_FALSE(c.SetKey(Bytes(15, 1), {}, 0));
  EXPECT_FALSE(c.HasKey());
  ASSERT_TRUE(c.SetKey(k1, {}, 0));
  EXPECT_EQ(c.FreeKeys(), 0);
  EXPECT_FALSE(c.HasKey());
}

}  // namespace
