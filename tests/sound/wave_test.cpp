/*
 * These tests run ParseWave on WAVE images built in memory and compare its error code, format
 * fields and the place and size of the sample data with expected values. ParseExact hands the
 * parser a heap copy cut to a given length and turns the resulting data pointer into an offset, so
 * its callers compare plain numbers. Tests that need the bytes themselves call ParseWave on an
 * image that stays alive. Offsets in the tables follow from 12 bytes of RIFF header, then 8 bytes
 * of header per chunk plus its padded body.
 */
#include "sound/wave.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>

#include "tests/sound/wave_fixture.h"

namespace {

using namespace wavefix;
using sound::ParseWave;
using sound::WaveError;
using sound::WaveImage;

// Parses a copy held in a heap block of exactly `limit` bytes, so that any read past the limit
// is an out-of-bounds read the sanitizer reports.
WaveError ParseExact(const Bytes& image, size_t limit, WaveImage* out) {
  // With limit 0 the block still has one byte, and the copy is skipped because data() of an empty
  // vector may be null, which memcpy does not accept even for zero bytes.
  auto block = std::make_unique<uint8_t[]>(limit == 0 ? 1 : limit);
  if (limit > 0) std::memcpy(block.get(), image.data(), limit);
  const WaveError e = ParseWave(block.get(), limit, out);
  // On failure out->data is left as the parser set it, so callers look at it only after kNone.
  if (e == WaveError::kNone) {
    // Offsets only: the block dies here.
    out->data = reinterpret_cast<const uint8_t*>(out->data - block.get());
  }
  return e;
}

// One table row: an image and what the parser must answer for it. Rows that expect an error put 0
// in both data members, and these are not compared.
struct Case {
  const char* name;
  Bytes image;
  WaveError expected;
  size_t data_offset;  // when expected is kNone
  size_t data_size;
};

TEST(WaveTest, ChunkLayouts) {
  const Bytes fmt16 = Chunk("fmt ", Fmt(1, 1, 8000, 16));
  const Bytes fmt8 = Chunk("fmt ", Fmt(1, 1, 11025, 8));
  // The 16 common bytes grow by 2 + 2 + 4 + 2 to 26, then zeros fill the body to 40. With its
  // header the chunk takes 48 bytes, so the data begins at 12 + 48 + 8 = 68.
  Bytes extensible = Fmt(0xFFFE, 2, 22050, 16);
  Put16(&extensible, 22);
  Put16(&extensible, 16);
  Put32(&extensible, 3);
  Put16(&extensible, 1);  // sub-format GUID begins with the PCM tag
  extensible.resize(40, 0);
  Bytes fmt_align_lie = Fmt(1, 2, 8000, 16);
  // Byte 12 is the low byte of the block align, after tag (2), channels (2), rate (4) and byte
  // rate (4). Two 16-bit channels need 4, so 3 contradicts the other fields.
  fmt_align_lie[12] = 3;

  Bytes trailing = Pcm16(50);
  trailing.resize(trailing.size() + 64, 0);  // a block longer than its RIFF image

  // Worked rows: the LIST body of 5 bytes is padded to 6, which puts the data at 36 + 8 + 6 + 8 =
  // 58. Seven bytes of 16-bit mono hold three whole frames, so 6 remain, while 101 bytes of 8-bit
  // mono are all whole frames. A RIFF size of 40 ends the image at byte 48, leaving 4 of the 100
  // data bytes.
  const Case cases[] = {
      {"pcm16", Pcm16(100), WaveError::kNone, 44, 200},
      {"trailing zeros after the image", trailing, WaveError::kNone, 44, 100},
      {"LIST chunk of odd size before the data",
       Riff({fmt16, Chunk("LIST", Samples(5)), Chunk("data", Samples(20))}), WaveError::kNone,
       36 + 8 + 6 + 8, 20},
      {"odd-sized 8-bit data", Riff({fmt8, Chunk("data", Samples(101))}), WaveError::kNone, 44, 101},
      {"extensible PCM", Riff({Chunk("fmt ", extensible), Chunk("data", Samples(16))}),
       WaveError::kNone, 12 + 48 + 8, 16},
      {"partial last frame dropped", Riff({fmt16, Chunk("data", Samples(7))}), WaveError::kNone, 44, 6},
      {"ADPCM", Riff({Chunk("fmt ", Fmt(2, 1, 8000, 4)), Chunk("data", Samples(8))}),
       WaveError::kUnsupported, 0, 0},
      {"16-bit float", Riff({Chunk("fmt ", Fmt(3, 1, 8000, 16)), Chunk("data", Samples(8))}),
       WaveError::kUnsupported, 0, 0},
      {"16-bit A-law", Riff({Chunk("fmt ", Fmt(6, 1, 8000, 16)), Chunk("data", Samples(8))}),
       WaveError::kUnsupported, 0, 0},
      {"MP3", Riff({Chunk("fmt ", Fmt(0x55, 1, 8000, 0)), Chunk("data", Samples(8))}),
       WaveError::kUnsupported, 0, 0},
      {"12-bit samples", Riff({Chunk("fmt ", Fmt(1, 1, 8000, 12)), Chunk("data", Samples(8))}),
       WaveError::kUnsupported, 0, 0},
      {"block align that disagrees", Riff({Chunk("fmt ", fmt_align_lie), Chunk("data", Samples(8))}),
       WaveError::kUnsupported, 0, 0},
      {"short fmt chunk", Riff({Chunk("fmt ", Samples(12)), Chunk("data", Samples(8))}),
       WaveError::kNoFormat, 0, 0},
      {"data before fmt", Riff({Chunk("data", Samples(8)), fmt16}), WaveError::kNoFormat, 0, 0},
      {"no data chunk", Riff({fmt16}), WaveError::kNoData, 0, 0},
      {"not RIFF", Bytes{'R', 'I', 'F', 'X', 4, 0, 0, 0, 'W', 'A', 'V', 'E'}, WaveError::kNotWave, 0, 0},
      {"RIFF but AVI", Bytes{'R', 'I', 'F', 'F', 4, 0, 0, 0, 'A', 'V', 'I', ' '}, WaveError::kNotWave, 0, 0},
      {"data chunk claims 4 GiB", Riff({fmt16, Chunk("data", Samples(8), 0xFFFFFFFF)}),
       WaveError::kTruncated, 0, 0},
      {"LIST chunk claims 4 GiB", Riff({fmt16, Chunk("LIST", Samples(8), 0xFFFFFFFF)}),
       WaveError::kTruncated, 0, 0},
      {"RIFF size shorter than the data", Riff({fmt16, Chunk("data", Samples(100))}, 40),
       WaveError::kTruncated, 0, 0},
  };
  for (const Case& c : cases) {
    WaveImage w;
    EXPECT_EQ(ParseExact(c.image, c.image.size(), &w), c.expected) << c.name;
    // The data member holds an offset here, not an address, so it is cast back to a number and
    // must not be dereferenced.
    if (c.expected == WaveError::kNone) {
      EXPECT_EQ(reinterpret_cast<size_t>(w.data), c.data_offset) << c.name;
      EXPECT_EQ(w.data_size, c.data_size) << c.name;
    }
  }
}

TEST(WaveTest, FormatFieldsReachThePlayer) {
  WaveImage w;
  const Bytes image = Riff({Chunk("fmt ", Fmt(1, 2, 44100, 16)), Chunk("data", Samples(40))});
  // ParseWave is called directly because the memcmp below needs a real pointer into image.
  ASSERT_EQ(ParseWave(image.data(), image.size(), &w), WaveError::kNone);
  EXPECT_EQ(w.channels, 2);
  EXPECT_EQ(w.sample_rate, 44100u);
  EXPECT_EQ(w.bits_per_sample, 16);
  EXPECT_EQ(w.block_align, 4);
  EXPECT_EQ(w.data_size, 40u);
  EXPECT_EQ(0, std::memcmp(w.data, image.data() + 44, 40));
}

// The codings a sound device plays as they stand, with the "fact" chunk that non-PCM files carry
// and the extensible form whose sub-format names the coding.
TEST(WaveTest, FloatAndG711ImagesAreRead) {
  using sound::SampleEncoding;
  // The count stays 8 in every row although 64 bytes hold 16 floats or 64 G.711 samples: the
  // expected data_size comes from the data chunk alone.
  Bytes fact;
  Put32(&fact, 8);  // sample frames
  auto extensible = [](uint16_t sub_format, uint16_t bits) {
    Bytes b = Fmt(0xFFFE, 1, 8000, bits);
    Put16(&b, 22);
    Put16(&b, bits);
    Put32(&b, 4);
    Put16(&b, sub_format);
    b.resize(40, 0);
    return b;
  };
  const struct {
    const char* name;
    Bytes fmt;
    SampleEncoding encoding;
    uint16_t bits;
  } cases[] = {
      {"IEEE float", Fmt(3, 1, 8000, 32), SampleEncoding::kFloat, 32},
      {"IEEE double", Fmt(3, 1, 8000, 64), SampleEncoding::kFloat, 64},
      {"A-law", Fmt(6, 1, 8000, 8), SampleEncoding::kALaw, 8},
      {"mu-law", Fmt(7, 1, 8000, 8), SampleEncoding::kMuLaw, 8},
      {"extensible float", extensible(3, 32), SampleEncoding::kFloat, 32},
      {"extensible mu-law", extensible(7, 8), SampleEncoding::kMuLaw, 8},
  };
  for (const auto& c : cases) {
    const Bytes image = Riff({Chunk("fmt ", c.fmt), Chunk("fact", fact), Chunk("data", Samples(64))});
    WaveImage w;
    // A failed parse stops the test here, since the fields compared below would mean nothing.
    ASSERT_EQ(ParseExact(image, image.size(), &w), WaveError::kNone) << c.name;
    EXPECT_EQ(w.encoding, c.encoding) << c.name;
    EXPECT_EQ(w.bits_per_sample, c.bits) << c.name;
    // The data chunk is last and its 64 bytes need no padding, so the samples start 64 bytes
    // before the end, whatever the length of the fmt chunk.
    EXPECT_EQ(reinterpret_cast<size_t>(w.data), image.size() - 64) << c.name;
    EXPECT_EQ(w.data_size, 64u) << c.name;
  }
}

// Every cut of a valid image fails cleanly, read within the cut.
TEST(WaveTest, EveryTruncationFailsWithoutOverRead) {
  // The image is 12 + 24 + 14 + 72 = 122 bytes. The data size is even, so no pad byte ends the
  // image and even the longest cut, 121, loses a sample byte.
  const Bytes image = Riff({Chunk("fmt ", Fmt(1, 1, 8000, 16)), Chunk("LIST", Samples(5)),
                            Chunk("data", Samples(64))});
  for (size_t cut = 0; cut < image.size(); ++cut) {
    WaveImage w;
    EXPECT_NE(ParseExact(image, cut, &w), WaveError::kNone) << "cut at " << cut;
  }
  WaveImage w;
  // The uncut image must parse, or the loop above could pass merely because the image was bad.
  EXPECT_EQ(ParseExact(image, image.size(), &w), WaveError::kNone);
}

TEST(WaveTest, LimitIsTheSmallerOfRiffSizeAndLength) {
  // The samples begin at byte 44, so a length of 200 leaves 156 of the 200 bytes the chunk
  // declares.
  const Bytes image = Pcm16(100);  // 244 bytes
  WaveImage w;
  // A length shorter than the RIFF image cuts the data chunk.
  EXPECT_EQ(ParseWave(image.data(), 200, &w), WaveError::kTruncated);
  // A length past the RIFF image is harmless.
  Bytes longer = image;
  longer.resize(1000, 0xAB);
  ASSERT_EQ(ParseWave(longer.data(), longer.size(), &w), WaveError::kNone);
  EXPECT_EQ(w.data_size, 200u);
  // The RIFF field holds 236, which leaves out the tag and the size field; the declared size adds
  // those 8 bytes back.
  EXPECT_EQ(sound::DeclaredWaveSize(image.data()), image.size());
}

}  // namespace
