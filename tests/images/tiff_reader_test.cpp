// The TIFF reader on hand-built files: the codes libtiff never writes, the tag handling, and
// hostile input, which must be refused or cut short without reading past the buffer.
#include "display/codec/tiff_reader.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "tiff_builder.h"

namespace {

using imagetest::Bits;
using imagetest::TiffBuilder;
using Bytes = std::vector<std::uint8_t>;

// A Group 4 plane with one strip holding `code`.
Bytes G4File(std::uint32_t width, std::uint32_t height, const std::string& code,
             std::uint32_t rows_per_strip = 0, bool big_endian = false) {
  TiffBuilder b(big_endian);
  const std::uint32_t at = b.AddData(Bits(code));
  b.AddPlaneTags(width, height, 4, at, rows_per_strip ? rows_per_strip : height);
  return b.Build();
}

// The raster's rows as bytes (row_bytes each), for compact expectations.
std::vector<Bytes> Rows(const CTiffReader& r) {
  std::vector<Bytes> rows;
  for (std::uint32_t y = 0; y < r.Height(); ++y) {
    const std::uint8_t* p = r.Raster() + std::size_t{y} * r.Stride();
    rows.emplace_back(p, p + r.RowBytes());
  }
  return rows;
}

// Copies the file into a buffer of exactly its size, so that ASan sees any read past the end.
// A decoded raster must also keep its pad bits and pad bytes black, whatever the codes said,
// and reading the same file row by row must accept it alike and give the raster's very bytes,
// writing no byte past each row's stride.
bool Read(CTiffReader* r, const Bytes& file) {
  std::unique_ptr<std::uint8_t[]> exact(new std::uint8_t[file.size() ? file.size() : 1]);
  if (!file.empty()) std::memcpy(exact.get(), file.data(), file.size());
  CTiffReader by_rows;
  const bool opened = by_rows.Open(exact.get(), file.size());
  const bool read = r->ReadTiff(exact.get(), file.size());
  EXPECT_EQ(opened, read);
  if (!read) return false;
  if (opened) {
    Bytes row(by_rows.Stride() + 1);
    for (std::uint32_t y = 0; y < by_rows.Height(); ++y) {
      row.back() = 0x5A;
      by_rows.NextRow(row.data());
      EXPECT_EQ(row.back(), 0x5A) << "row " << y;
      EXPECT_EQ(0, std::memcmp(row.data(), r->Raster() + std::size_t{y} * r->Stride(), r->Stride()))
          << "row " << y;
    }
  }
  const std::uint8_t pad_bits = static_cast<std::uint8_t>(0xFF >> (r->Width() & 7));
  for (std::uint32_t y = 0; y < r->Height(); ++y) {
    const std::uint8_t* row = r->Raster() + std::size_t{y} * r->Stride();
    if (r->Width() & 7) {
      EXPECT_EQ(row[r->RowBytes() - 1] & pad_bits, 0) << "row " << y;
    }
    for (std::uint32_t b = r->RowBytes(); b < r->Stride(); ++b) EXPECT_EQ(row[b], 0) << "row " << y;
  }
  return true;
}

// Row codes used below. V0 over an all-white row above paints the whole row white.
const char* kV0 = "1";
const char* kHorizontal = "001";
const char* kExtension = "0000001";
const char* kEolPrefix = "0000000";

TEST(G4Codes, ErrorLeafEndsTheStripAndKeepsEarlierRows) {
  // Row 0 white; row 1 starts a horizontal code whose white run is eight 0 bits.
  CTiffReader r;
  ASSERT_TRUE(Read(&r, G4File(8, 3, std::string(kV0) + kHorizontal + "00000000" + kV0)));
  EXPECT_EQ(Rows(r), (std::vector<Bytes>{{0xFF}, {0x00}, {0x00}}));
}

TEST(G4Codes, NextStripContinuesAtTheFirstUnwrittenRow) {
  // Strip 0 (rows 0-1) dies in row 1; strip 1's two white rows land in rows 1 and 2.
  TiffBuilder b;
  const std::uint32_t s0 = b.AddData(Bits(std::string(kV0) + kHorizontal + "00000000"));
  const std::uint32_t s1 = b.AddData(Bits(std::string(kV0) + kV0));
  const std::uint32_t array = b.AddData({static_cast<std::uint8_t>(s0), 0, 0, 0,
                                         static_cast<std::uint8_t>(s1), 0, 0, 0});
  b.AddPlaneTags(8, 4, 4, array, 2, 2);
  CTiffReader r;
  ASSERT_TRUE(Read(&r, b.Build()));
  EXPECT_EQ(Rows(r), (std::vector<Bytes>{{0xFF}, {0xFF}, {0xFF}, {0x00}}));
}

TEST(G4Codes, PrefixesSkipThreeMoreBits) {
  // Row 0: extension, 3 skipped bits that would read as a horizontal code, V0.
  // Row 1: EOL prefix, 3 skipped bits "111" (three V0 codes if read), then white 3, black 2
  // horizontally and V0 to the end: WWWBBWWW.
  const std::string code = std::string(kExtension) + "001" + kV0 + kEolPrefix + "111" +
                           kHorizontal + "1000" + "11" + kV0;
  CTiffReader r;
  ASSERT_TRUE(Read(&r, G4File(8, 2, code)));
  EXPECT_EQ(Rows(r), (std::vector<Bytes>{{0xFF}, {0xE7}}));
}

TEST(G4Codes, VerticalCodeLeftOfA0IsInvalid) {
  // Row 0: white 8, black 2 (horizontal), V0 to 16: changes at 8, 10, 16.
  // Row 1: white 7, black 0, then VL3 from b1 = 8 puts a1 = 5, left of a0 = 7.
  const std::string row0 = std::string(kHorizontal) + "10011" + "11" + kV0;
  const std::string row1 = std::string(kHorizontal) + "1111" + "0000110111" + "0000010";
  CTiffReader r;
  ASSERT_TRUE(Read(&r, G4File(16, 2, row0 + row1)));
  EXPECT_EQ(Rows(r), (std::vector<Bytes>{{0xFF, 0x3F}, {0x00, 0x00}}));

  // At the start of a row: b1 = 0 below a row that starts black, so VL1 gives a1 = -1.
  const std::string black_start = std::string(kHorizontal) + "00110101" + "011" + kV0;  // B4 W12
  CTiffReader r2;
  ASSERT_TRUE(Read(&r2, G4File(16, 2, black_start + "010")));
  EXPECT_EQ(Rows(r2), (std::vector<Bytes>{{0x0F, 0xFF}, {0x00, 0x00}}));
}

TEST(G4Codes, RowStartingBlackByV0KeepsPixelZeroBlack) {
  // Row 0 starts black (white run 0); row 1 repeats it with three V0 codes, the first at b1 = 0.
  const std::string row0 = std::string(kHorizontal) + "00110101" + "011" + kV0;
  CTiffReader r;
  ASSERT_TRUE(Read(&r, G4File(16, 2, row0 + kV0 + kV0 + kV0)));
  EXPECT_EQ(Rows(r), (std::vector<Bytes>{{0x0F, 0xFF}, {0x0F, 0xFF}}));
}

TEST(G4Codes, RunsPastTheWidthStopAtTheWidth) {
  // White 2560 + 2560 + 5 = 5125 and black 0 on a 100-pixel row, then V0 on the next row.
  const std::string code = std::string(kHorizontal) + "000000011111" + "000000011111" + "1100" +
                           "0000110111" + kV0;
  CTiffReader r;
  ASSERT_TRUE(Read(&r, G4File(100, 2, code)));
  Bytes white(13, 0xFF);
  white[12] = 0xF0;  // four pixels, four black pad bits
  EXPECT_EQ(Rows(r), (std::vector<Bytes>{white, white}));

  // VR3 with b1 at the width (an all-white row above) is limited to the width: 12 pixels, not
  // 15, and nothing lands in the pad bits.
  CTiffReader vr;
  ASSERT_TRUE(Read(&vr, G4File(12, 2, "0000011" + std::string(kV0))));
  EXPECT_EQ(Rows(vr), (std::vector<Bytes>{{0xFF, 0xF0}, {0xFF, 0xF0}}));
}

TEST(G4Codes, EndlessMakeUpCodesSaturate) {
  // A horizontal white run of thousands of make-up codes (2560 each) must not overflow; it is
  // cut at the width, then a terminating code and black 0 finish the row.
  std::string code = kHorizontal;
  for (int i = 0; i < 20000; ++i) code += "000000011111";
  code += "00110101" + std::string("0000110111");
  CTiffReader r;
  ASSERT_TRUE(Read(&r, G4File(16, 1, code)));
  EXPECT_EQ(Rows(r), (std::vector<Bytes>{{0xFF, 0xFF}}));
}

TEST(G4Codes, ChangesBeyondAnyLegalRowEndTheStrip) {
  // Horizontal codes of white 0, black 0 make no progress and only append changes; the row
  // must end as invalid once the change list is full, not overrun it.
  std::string code = std::string(kV0);
  for (int i = 0; i < 50; ++i) code += std::string(kHorizontal) + "00110101" + "0000110111";
  CTiffReader r;
  ASSERT_TRUE(Read(&r, G4File(8, 2, code)));
  EXPECT_EQ(Rows(r), (std::vector<Bytes>{{0xFF}, {0x00}}));
}

// A Group 4 plane of `width` x `height` whose one strip is the file's last bytes, so that the
// data end where the codes end.
Bytes G4FileEndingInCode(std::uint32_t width, std::uint32_t height, const std::string& code) {
  TiffBuilder b;
  const std::uint32_t strip_at = 8 + 2 + 8 * 12 + 4;  // header, 8 entries, next offset
  b.AddPlaneTags(width, height, 4, strip_at, height);
  Bytes file = b.Build();
  EXPECT_EQ(file.size(), strip_at);
  const Bytes bytes = Bits(code);
  file.insert(file.end(), bytes.begin(), bytes.end());
  return file;
}

TEST(G4Codes, DataEndingMidRowKeepsCompleteRows) {
  // Two white rows, then only pad bits where three more rows should follow. Codes are bounded
  // by the file, not by StripByteCounts.
  CTiffReader r;
  ASSERT_TRUE(Read(&r, G4FileEndingInCode(8, 5, std::string(kV0) + kV0)));
  EXPECT_EQ(Rows(r), (std::vector<Bytes>{{0xFF}, {0xFF}, {0x00}, {0x00}, {0x00}}));
}

TEST(G4Codes, ACodeFinishedByBitsPastTheDataDoesNotCount) {
  // The last row is white 72 (make-up 64, then 8) and black 3, "10", on a 75-pixel row. The
  // data end after the black code's first bit: the 0 the reader feeds past the end would
  // complete the row, which must not count. Leading white rows put that end at every place
  // relative to the reader's 8-byte loads.
  Bytes white(10, 0xFF);
  white.back() = 0xE0;  // three pixels, five black pad bits
  Bytes last(9, 0xFF);
  last.push_back(0x00);  // pixels 72..74 black, then five pad bits
  for (std::uint32_t leading_bytes : {0u, 1u, 5u, 6u, 7u, 8u, 9u, 20u}) {
    const std::uint32_t height = 8 * leading_bytes + 3;
    const std::string code =
        std::string(height - 1, '1') + kHorizontal + "11011" + "10011" + "1";
    ASSERT_EQ(code.size() % 8, 0u);
    std::vector<Bytes> rows(height - 1, white);
    rows.push_back(Bytes(10, 0x00));
    CTiffReader cut;
    ASSERT_TRUE(Read(&cut, G4FileEndingInCode(75, height, code)));
    EXPECT_EQ(Rows(cut), rows) << leading_bytes;

    rows.back() = last;
    CTiffReader whole;
    ASSERT_TRUE(Read(&whole, G4FileEndingInCode(75, height, code + "0")));
    EXPECT_EQ(Rows(whole), rows) << leading_bytes;
  }
}

TEST(TiffStrips, RowsPerStripAndStripCounts) {
  struct Case {
    std::uint32_t height, rows_per_strip, strips;
    std::uint32_t white_rows;  // every strip holds enough white rows for its share
  };
  const Case cases[] = {
      {40, 16, 3, 40},  // 16, 16 and 8 rows
      {40, 16, 5, 40},  // strips after the last row hold nothing and take nothing
      {10, 16, 1, 10},  // a strip longer than the image is cut at its last row
      {10, 0, 1, 0},    // RowsPerStrip 0: nothing decoded
  };
  for (const Case& c : cases) {
    TiffBuilder b;
    Bytes array;
    for (std::uint32_t s = 0; s < c.strips; ++s) {
      const std::uint32_t at = b.AddData(Bits(std::string(20, '1')));  // 20 white rows
      for (int i = 0; i < 4; ++i) array.push_back(static_cast<std::uint8_t>(at >> (8 * i)));
    }
    const std::uint32_t where = c.strips == 1 ? array[0] | array[1] << 8 : b.AddData(array);
    b.AddPlaneTags(8, c.height, 4, where, 0, c.strips);
    b.Add({278, 4, 1, c.rows_per_strip});
    CTiffReader r;
    ASSERT_TRUE(Read(&r, b.Build())) << c.height << "/" << c.rows_per_strip;
    std::uint32_t white = 0;
    for (const Bytes& row : Rows(r)) white += row[0] == 0xFF;
    EXPECT_EQ(white, c.white_rows) << c.height << "/" << c.rows_per_strip << "/" << c.strips;
  }
}

TEST(TiffStrips, MissingRowsPerStripMeansOneStrip) {
  TiffBuilder b;
  const std::uint32_t at = b.AddData(Bits("111"));
  b.AddPlaneTags(8, 3, 4, at, 0);  // no tag 278
  CTiffReader r;
  ASSERT_TRUE(Read(&r, b.Build()));
  EXPECT_EQ(Rows(r), (std::vector<Bytes>{{0xFF}, {0xFF}, {0xFF}}));
}

TEST(TiffStrips, UncompressedRowsFollowEachOtherAndLosePadBits) {
  TiffBuilder b;
  const std::uint32_t at = b.AddData({0xAB, 0xFF, 0x12, 0xFF, 0xF0, 0x0F});
  b.AddPlaneTags(12, 3, 1, at, 3);
  CTiffReader r;
  ASSERT_TRUE(Read(&r, b.Build()));
  EXPECT_EQ(r.RowBytes(), 2u);
  EXPECT_EQ(r.Stride(), 4u);
  EXPECT_EQ(Rows(r), (std::vector<Bytes>{{0xAB, 0xF0}, {0x12, 0xF0}, {0xF0, 0x00}}));
}

TEST(TiffStrips, TwoShortOffsetsLieInTheEntryItself) {
  for (bool big : {false, true}) {
    TiffBuilder c(big);
    const std::uint32_t s0 = c.AddData({0xFF});
    const std::uint32_t s1 = c.AddData({0x81});
    c.Add({256, 4, 1, 8});
    c.Add({257, 4, 1, 2});
    c.Add({258, 3, 1, 1});
    c.Add({259, 3, 1, 1});
    c.Add({273, 3, 2, s0 | s1 << 16});
    c.Add({278, 3, 1, 1});
    CTiffReader r;
    ASSERT_TRUE(Read(&r, c.Build()));
    EXPECT_EQ(Rows(r), (std::vector<Bytes>{{0xFF}, {0x81}})) << big;
  }
}

TEST(TiffHeader, AcceptedVariants) {
  // Any version number, either byte order, SHORT or LONG fields.
  for (bool big : {false, true}) {
    TiffBuilder b(big);
    b.SetVersion(43);
    const std::uint32_t at = b.AddData(Bits("11"));
    b.Add({256, 3, 1, 8});
    b.Add({257, 3, 1, 2});
    b.Add({258, 3, 1, 1});
    b.Add({259, 3, 1, 4});
    b.Add({273, 3, 1, at});
    b.Add({278, 3, 1, 2});
    b.Add({999, 4, 1, 7});  // unknown tags are skipped
    CTiffReader r;
    ASSERT_TRUE(Read(&r, b.Build())) << big;
    EXPECT_EQ(Rows(r), (std::vector<Bytes>{{0xFF}, {0xFF}}));
  }
}

TEST(TiffHeader, RefusedFiles) {
  struct Case {
    const char* what;
    Bytes file;
  };
  auto plane = [](auto&& tweak) {
    TiffBuilder b;
    const std::uint32_t at = b.AddData(Bits("1"));
    tweak(b, at);
    return b.Build();
  };
  auto standard = [](TiffBuilder& b, std::uint32_t at) { b.AddPlaneTags(8, 1, 4, at, 1); };
  Bytes bad_order = plane(standard);
  bad_order[0] = bad_order[1] = 'X';
  Bytes ifd_outside = plane(standard);
  ifd_outside[4] = 0xF0;
  Bytes entries_outside = plane(standard);
  entries_outside.resize(entries_outside.size() - 4);  // next-directory offset cut off

  const Case cases[] = {
      {"byte order", bad_order},
      {"directory outside", ifd_outside},
      {"entries outside", entries_outside},
      {"second image", plane([&](TiffBuilder& b, std::uint32_t at) {
         standard(b, at);
         b.SetNextIfd(8);
       })},
      {"three samples", plane([](TiffBuilder& b, std::uint32_t at) {
         b.Add({256, 4, 1, 8});
         b.Add({257, 4, 1, 1});
         b.Add({258, 3, 3, 8});
         b.Add({259, 3, 1, 4});
         b.Add({273, 4, 1, at});
       })},
      {"8 bits", plane([](TiffBuilder& b, std::uint32_t at) {
         b.Add({256, 4, 1, 8});
         b.Add({257, 4, 1, 1});
         b.Add({258, 3, 1, 8});
         b.Add({259, 3, 1, 4});
         b.Add({273, 4, 1, at});
       })},
      {"Group 3", plane([](TiffBuilder& b, std::uint32_t at) { b.AddPlaneTags(8, 1, 3, at, 1); })},
      {"width 0", plane([](TiffBuilder& b, std::uint32_t at) { b.AddPlaneTags(0, 1, 4, at, 1); })},
      {"height 0", plane([](TiffBuilder& b, std::uint32_t at) { b.AddPlaneTags(8, 0, 4, at, 1); })},
      {"too wide", plane([](TiffBuilder& b, std::uint32_t at) {
         b.AddPlaneTags(32769, 1, 4, at, 1);
       })},
      {"too tall", plane([](TiffBuilder& b, std::uint32_t at) {
         b.AddPlaneTags(8, 0xFFFFFFFF, 4, at, 1);
       })},
      {"offsets as BYTE", plane([](TiffBuilder& b, std::uint32_t at) {
         b.Add({256, 4, 1, 8});
         b.Add({257, 4, 1, 1});
         b.Add({258, 3, 1, 1});
         b.Add({259, 3, 1, 4});
         b.Add({273, 1, 1, at});
       })},
      {"no offsets", plane([](TiffBuilder& b, std::uint32_t) {
         b.Add({256, 4, 1, 8});
         b.Add({257, 4, 1, 1});
         b.Add({258, 3, 1, 1});
         b.Add({259, 3, 1, 4});
       })},
      {"offset array outside", plane([](TiffBuilder& b, std::uint32_t) {
         b.AddPlaneTags(8, 4, 4, 0xFFFFFFF0, 1, 4);
       })},
      {"huge strip count", plane([](TiffBuilder& b, std::uint32_t at) {
         b.AddPlaneTags(8, 4, 4, at, 1, 0x40000001);  // 4 * count wraps in 32 bits
       })},
      {"empty", {}},
      {"header only", {'I', 'I', 42, 0}},
  };
  for (const Case& c : cases) {
    CTiffReader r;
    EXPECT_FALSE(Read(&r, c.file)) << c.what;
  }
}

TEST(TiffHeader, StripsOutsideTheFileLeaveRowsBlack) {
  for (std::uint16_t compression : {1, 4}) {
    TiffBuilder b;
    b.AddPlaneTags(8, 2, compression, 0x7FFFFFF0, 2);
    CTiffReader r;
    ASSERT_TRUE(Read(&r, b.Build())) << compression;
    EXPECT_EQ(Rows(r), (std::vector<Bytes>{{0x00}, {0x00}})) << compression;
  }
}

TEST(TiffHeader, EveryTruncationIsSafe) {
  // A small valid file cut at every length: refused or decoded, never read past its end.
  TiffBuilder b;
  const std::uint32_t at = b.AddData(Bits(std::string("001") + "1000" + "11" + "1" + "1" + "1"));
  b.AddPlaneTags(8, 3, 4, at, 3);
  const Bytes file = b.Build();
  for (std::size_t n = 0; n <= file.size(); ++n) {
    CTiffReader r;
    const bool ok = Read(&r, Bytes(file.begin(), file.begin() + n));
    EXPECT_EQ(ok, n == file.size()) << n;  // the directory is at the end
  }
}

}  // namespace
