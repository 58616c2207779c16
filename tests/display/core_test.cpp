// The display control's parts that need no window: resampling, BMP reading, the print layout
// and the print file.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QImage>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>

#include "display/control/dib.h"
#include "display/control/print_file.h"
#include "display/control/stretch.h"
#include "tests/display/bmp_fixture.h"

namespace {

using veldisp::CDib;
using veldisp::StretchMode;

QImage Grey(int w, int h, const std::function<int(int, int)>& value) {
  QImage img(w, h, QImage::Format_RGB32);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) img.setPixel(x, y, qRgb(value(x, y), value(x, y), value(x, y)));
  return img;
}

TEST(StretchTest, ReductionAndsMergedPixels) {
  // Columns alternate grey 85 and grey 170; halving the width merges each pair into black.
  const QImage src = Grey(8, 2, [](int x, int) { return x % 2 ? 170 : 85; });
  const QImage anded = veldisp::Stretch(src, 4, 2, StretchMode::kAndMerged);
  const QImage dropped = veldisp::Stretch(src, 4, 2, StretchMode::kDropMerged);
  for (int x = 0; x < 4; ++x) {
    EXPECT_EQ(qGray(anded.pixel(x, 1)), 0) << x;
    EXPECT_EQ(qGray(dropped.pixel(x, 1)), 85) << x;
  }
  // A one-pixel black stroke survives a reduction to a quarter in both directions.
  const QImage stroke = Grey(16, 16, [](int x, int y) { return (x == 5 || y == 9) ? 0 : 255; });
  const QImage small = veldisp::Stretch(stroke, 4, 4, StretchMode::kAndMerged);
  for (int i = 0; i < 4; ++i) {
    EXPECT_EQ(qGray(small.pixel(1, i)), 0);
    EXPECT_EQ(qGray(small.pixel(i, 2)), 0);
  }
  EXPECT_EQ(qGray(small.pixel(3, 0)), 255);
}

TEST(StretchTest, EnlargementRepeatsAndEmptyIsNull) {
  const QImage src = Grey(2, 1, [](int x, int) { return x ? 255 : 0; });
  const QImage big = veldisp::Stretch(src, 5, 3, StretchMode::kAndMerged);
  ASSERT_EQ(big.size(), QSize(5, 3));
  const int expect[] = {0, 0, 0, 255, 255};  // column d takes source floor(d * 2 / 5)
  for (int x = 0; x < 5; ++x) EXPECT_EQ(qGray(big.pixel(x, 2)), expect[x]) << x;
  EXPECT_TRUE(veldisp::Stretch(src, 0, 3, StretchMode::kAndMerged).isNull());
  EXPECT_TRUE(veldisp::Stretch(QImage(), 3, 3, StretchMode::kAndMerged).isNull());
}

// Grey levels are resampled as they are; the pixels must be those of the RGB32 copy, whichever
// way each axis goes.
TEST(StretchTest, GreyLevelsGiveTheRgbResult) {
  QImage grey(37, 23, QImage::Format_Grayscale8);
  for (int y = 0; y < grey.height(); ++y)
    for (int x = 0; x < grey.width(); ++x)
      grey.scanLine(y)[x] = static_cast<uchar>(((x * 7 + y * 13) ^ (x >> 2)) * 29);
  const QImage rgb = grey.convertToFormat(QImage::Format_RGB32);
  const QSize sizes[] = {{37, 23}, {9, 5}, {36, 22}, {1, 1}, {80, 50}, {12, 40}, {50, 7}};
  for (StretchMode mode : {StretchMode::kAndMerged, StretchMode::kDropMerged}) {
    for (QSize s : sizes) {
      const QImage from_grey = veldisp::Stretch(grey, s.width(), s.height(), mode);
      EXPECT_EQ(from_grey.format(), QImage::Format_RGB32);
      EXPECT_TRUE(from_grey == veldisp::Stretch(rgb, s.width(), s.height(), mode))
          << s.width() << " x " << s.height() << (mode == StretchMode::kAndMerged ? " and" : " drop");
    }
  }
}

// A reused destination is overwritten whole, and one that another holder shares is left to it.
TEST(StretchTest, IntoReusesTheDestination) {
  const QImage dark = Grey(40, 40, [](int x, int y) { return (x * y) % 3 ? 0 : 85; });
  const QImage light = Grey(40, 40, [](int x, int) { return x % 2 ? 255 : 170; });
  QImage dest;
  ASSERT_TRUE(veldisp::StretchInto(dark, 10, 10, StretchMode::kAndMerged, &dest));
  const QImage held = dest;  // shares the buffer: the next page must not draw into it
  ASSERT_TRUE(veldisp::StretchInto(light, 10, 10, StretchMode::kAndMerged, &dest));
  EXPECT_TRUE(dest == veldisp::Stretch(light, 10, 10, StretchMode::kAndMerged));
  EXPECT_TRUE(held == veldisp::Stretch(dark, 10, 10, StretchMode::kAndMerged));
  const uchar* buffer = dest.constBits();
  ASSERT_TRUE(veldisp::StretchInto(dark, 10, 10, StretchMode::kAndMerged, &dest));
  EXPECT_EQ(dest.constBits(), buffer);
  EXPECT_FALSE(veldisp::StretchInto(QImage(), 10, 10, StretchMode::kAndMerged, &dest));
  EXPECT_FALSE(veldisp::StretchInto(dark, 0, 10, StretchMode::kAndMerged, &dest));
  EXPECT_TRUE(dest == veldisp::Stretch(dark, 10, 10, StretchMode::kAndMerged));
}

// A page for the screen holds each pixel's grey level; the same file read as indices shows the
// same colours. Odd widths check the last nibble of a row.
TEST(DibTest, PageReadsAsGreyLevels) {
  for (int w : {1, 2, 7, 1001}) {
    const auto index = [](int x, int y) { return (x * 3 + y) % 4; };
    const bmpfix::Bytes bmp = bmpfix::GreyBmp(w, 5, index);
    QImage page;
    ASSERT_TRUE(veldisp::ReadPageInto(bmp.data(), bmp.size(), &page)) << w;
    ASSERT_EQ(page.format(), QImage::Format_Grayscale8);
    const QImage indexed = veldisp::ImageFromBmp(bmp.data(), bmp.size());
    ASSERT_EQ(indexed.format(), QImage::Format_Indexed8);
    EXPECT_TRUE(page.convertToFormat(QImage::Format_RGB32) ==
                indexed.convertToFormat(QImage::Format_RGB32)) << w;
    for (int y = 0; y < 5; ++y)
      for (int x = 0; x < w; ++x) ASSERT_EQ(page.constScanLine(y)[x], index(x, y) * 85) << x << "," << y;
  }
}

// Colours that are not greys keep the file's table; indices past it are black either way.
TEST(DibTest, PageWithColoursStaysIndexed) {
  bmpfix::Bytes bmp = bmpfix::GreyBmp(6, 2, [](int x, int) { return x % 4; });
  bmp[54 + 4 * 1] = 200;  // index 1: blue 200, green and red 85
  bmpfix::Put32(&bmp, 46, 3);  // three colours used: index 3 lies past the table
  QImage page;
  ASSERT_TRUE(veldisp::ReadPageInto(bmp.data(), bmp.size(), &page));
  ASSERT_EQ(page.format(), QImage::Format_Indexed8);
  EXPECT_EQ(page.pixel(1, 0), qRgb(85, 85, 200));
  EXPECT_EQ(page.pixel(2, 0), qRgb(170, 170, 170));
  EXPECT_EQ(page.pixel(3, 1), qRgb(0, 0, 0));
  bmp[54 + 4 * 1] = 85;
  bmpfix::Put32(&bmp, 46, 3);
  ASSERT_TRUE(veldisp::ReadPageInto(bmp.data(), bmp.size(), &page));
  ASSERT_EQ(page.format(), QImage::Format_Grayscale8);
  EXPECT_EQ(page.pixel(3, 1), qRgb(0, 0, 0));
}

// The next page of the same size goes into the same buffer and leaves nothing of the last one; a
// malformed file leaves the last page as it was; a copy held elsewhere keeps its own pixels.
TEST(DibTest, PageReusesItsBuffer) {
  const bmpfix::Bytes first = bmpfix::GreyBmp(33, 9, [](int x, int y) { return (x + y) % 4; });
  const bmpfix::Bytes second = bmpfix::GreyBmp(33, 9, [](int x, int) { return 3 - x % 4; });
  QImage page;
  ASSERT_TRUE(veldisp::ReadPageInto(first.data(), first.size(), &page));
  const QImage first_page = page.copy();
  const uchar* buffer = page.constBits();
  ASSERT_TRUE(veldisp::ReadPageInto(second.data(), second.size(), &page));
  EXPECT_EQ(page.constBits(), buffer);
  EXPECT_TRUE(page == veldisp::ImageFromBmp(second.data(), second.size())
                          .convertToFormat(QImage::Format_Grayscale8));

  const QImage held = page;
  bmpfix::Bytes cut = first;
  cut.resize(cut.size() - 1);
  EXPECT_FALSE(veldisp::ReadPageInto(cut.data(), cut.size(), &page));
  EXPECT_TRUE(page == held);
  ASSERT_TRUE(veldisp::ReadPageInto(first.data(), first.size(), &page));
  EXPECT_TRUE(page == first_page);
  EXPECT_TRUE(held == veldisp::ImageFromBmp(second.data(), second.size())
                          .convertToFormat(QImage::Format_Grayscale8));
}

TEST(DibTest, GreyPageReadsBackPixelForPixel) {
  // 1001 pixels wide: rows are padded to 1008 pixels; the pad nibbles must not show up.
  const auto index = [](int x, int y) { return (x + 2 * y) % 4; };
  const bmpfix::Bytes bmp = bmpfix::GreyBmp(1001, 3, index);
  CDib dib;
  ASSERT_EQ(dib.ReadBytes(bmp.data(), bmp.size()), bmp.size());
  EXPECT_EQ(dib.Width(), 1001);
  EXPECT_EQ(dib.Height(), 3);
  EXPECT_EQ(dib.ColourCount(), 16);
  EXPECT_EQ(dib.ColourTableSize(), 64);
  ASSERT_EQ(dib.Palette().size(), 16);
  EXPECT_EQ(dib.Palette()[2], qRgb(170, 170, 170));
  const QImage img = dib.ToImage();
  for (int y = 0; y < 3; ++y)
    for (int x : {0, 1, 500, 1000}) EXPECT_EQ(qGray(img.pixel(x, y)), index(x, y) * 85) << x << "," << y;
}

TEST(DibTest, MonoGlyphRowsTopFirst) {
  const bmpfix::Bytes bmp = bmpfix::MonoBmp(33, 40, [](int x, int y) { return x == 32 || y == 0; });
  EXPECT_EQ(bmp.size(), 62u + 320u);  // R = 8 bytes for 33 pixels
  const QImage img = veldisp::ImageFromBmp(bmp.data(), bmp.size(), /*rows_top_first=*/true);
  ASSERT_FALSE(img.isNull());
  EXPECT_EQ(qGray(img.pixel(5, 0)), 255);
  EXPECT_EQ(qGray(img.pixel(5, 39)), 0);
  EXPECT_EQ(qGray(img.pixel(32, 20)), 255);
}

TEST(DibTest, HostileFilesAreRefused) {
  const bmpfix::Bytes good = bmpfix::GreyBmp(20, 10, [](int, int) { return 3; });
  struct Case {
    const char* name;
    std::function<void(bmpfix::Bytes*)> spoil;
  };
  const Case cases[] = {
      {"empty", [](bmpfix::Bytes* b) { b->clear(); }},
      {"file header only", [](bmpfix::Bytes* b) { b->resize(14); }},
      {"not BM", [](bmpfix::Bytes* b) { (*b)[0] = 'X'; }},
      {"pixel offset past the end", [](bmpfix::Bytes* b) { bmpfix::Put32(b, 10, 100000); }},
      {"pixel offset inside the header", [](bmpfix::Bytes* b) { bmpfix::Put32(b, 10, 30); }},
      {"colour table larger than the header", [](bmpfix::Bytes* b) { bmpfix::Put32(b, 46, 200); }},
      {"too many colours", [](bmpfix::Bytes* b) { bmpfix::Put32(b, 46, 70000); }},
      {"height beyond the pixels", [](bmpfix::Bytes* b) { bmpfix::Put32(b, 22, 11); }},
      {"huge width", [](bmpfix::Bytes* b) { bmpfix::Put32(b, 18, 0x7FFFFFFF); }},
      {"negative width", [](bmpfix::Bytes* b) { bmpfix::Put32(b, 18, 0xFFFFFFF0); }},
      {"zero height", [](bmpfix::Bytes* b) { bmpfix::Put32(b, 22, 0); }},
      {"compressed", [](bmpfix::Bytes* b) { bmpfix::Put32(b, 30, 2); }},
      {"odd depth", [](bmpfix::Bytes* b) { bmpfix::Put16(b, 28, 7); }},
      {"truncated pixels", [](bmpfix::Bytes* b) { b->resize(b->size() - 1); }},
  };
  for (const Case& c : cases) {
    bmpfix::Bytes bad = good;
    c.spoil(&bad);
    // An exact-size heap copy: any read past the end is a sanitizer report.
    auto block = std::make_unique<uint8_t[]>(bad.size() + 1);
    std::memcpy(block.get(), bad.data(), bad.size());
    CDib dib;
    EXPECT_EQ(dib.ReadBytes(block.get(), bad.size()), 0u) << c.name;
    EXPECT_TRUE(dib.Empty()) << c.name;
    EXPECT_EQ(dib.Width(), 0) << c.name;
    EXPECT_TRUE(veldisp::ImageFromBmp(block.get(), bad.size()).isNull()) << c.name;
    QImage page;
    EXPECT_FALSE(veldisp::ReadPageInto(block.get(), bad.size(), &page)) << c.name;
    EXPECT_TRUE(page.isNull()) << c.name;
  }
}

TEST(PrintLayoutTest, ScalesToEightyPercentAndCentres) {
  struct Case {
    int iw, ih, pw, ph;
    float scale;
    int x, y, w, h;
  };
  const Case cases[] = {
      {2000, 3000, 5000, 7500, 2.0f, 500, 750, 4000, 6000},
      {100, 100, 5000, 7500, 6.0f, 2200, 3450, 600, 600},   // limited to six times
      {3000, 2000, 5000, 7500, 4000.0f / 3000.0f, 500, 2417, 4000, 2666},  // the width decides
  };
  for (const Case& c : cases) {
    veldisp::PrintLayout l;
    ASSERT_TRUE(veldisp::ComputePrintLayout(c.iw, c.ih, c.pw, c.ph, &l));
    EXPECT_FLOAT_EQ(l.scale, c.scale);
    EXPECT_EQ(l.x, c.x) << c.iw;
    EXPECT_EQ(l.y, c.y) << c.iw;
    EXPECT_EQ(l.width, c.w) << c.iw;
    EXPECT_EQ(l.height, c.h) << c.iw;
  }
  veldisp::PrintLayout l;
  EXPECT_FALSE(veldisp::ComputePrintLayout(0, 0, 5000, 7500, &l));
  EXPECT_FALSE(veldisp::ComputePrintLayout(100, 100, 0, 7500, &l));
}

class PrintFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/veldisp-print-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    dir_ = pattern;
    const char* old = std::getenv("XDG_RUNTIME_DIR");
    if (old) saved_ = old;
    had_ = old != nullptr;
    setenv("XDG_RUNTIME_DIR", dir_.c_str(), 1);
  }
  void TearDown() override {
    if (had_) setenv("XDG_RUNTIME_DIR", saved_.c_str(), 1); else unsetenv("XDG_RUNTIME_DIR");
    std::filesystem::remove_all(dir_);
  }
  std::string dir_, saved_;
  bool had_ = false;
};

TEST_F(PrintFileTest, PrivateFileInTheRuntimeFolder) {
  const std::string path = veldisp::PrintFilePath();
  EXPECT_EQ(path, dir_ + "/print.tmq");
  // An older file readable by others is emptied and made private.
  { std::FILE* f = std::fopen(path.c_str(), "w"); std::fputs("old contents, longer", f); std::fclose(f); }
  chmod(path.c_str(), 0644);
  const uint8_t bytes[] = {'B', 'M', 1, 2, 3};
  ASSERT_TRUE(veldisp::WritePrintFile(path, bytes, sizeof bytes));
  struct stat st;
  ASSERT_EQ(stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_EQ(st.st_size, 5);
  const int fd = veldisp::OpenPrintFile(path);
  ASSERT_GE(fd, 0);
  close(fd);
  // A folder that already ends in a separator gets no second one.
  setenv("XDG_RUNTIME_DIR", (dir_ + "/").c_str(), 1);
  EXPECT_EQ(veldisp::PrintFilePath(), path);
}

TEST_F(PrintFileTest, SymbolicLinkIsNotFollowed) {
  const std::string target = dir_ + "/victim";
  { std::FILE* f = std::fopen(target.c_str(), "w"); std::fputs("keep", f); std::fclose(f); }
  const std::string path = veldisp::PrintFilePath();
  ASSERT_EQ(symlink(target.c_str(), path.c_str()), 0);
  const uint8_t bytes[] = {'B', 'M'};
  EXPECT_FALSE(veldisp::WritePrintFile(path, bytes, sizeof bytes));
  EXPECT_LT(veldisp::OpenPrintFile(path), 0);
  EXPECT_EQ(std::filesystem::file_size(target), 4u);
}

TEST_F(PrintFileTest, FallsBackToAPrivateTempFolder) {
  unsetenv("XDG_RUNTIME_DIR");
  setenv("TMPDIR", dir_.c_str(), 1);
  const std::string folder = veldisp::PrintFolder();
  unsetenv("TMPDIR");
  ASSERT_FALSE(folder.empty());
  EXPECT_EQ(folder.rfind(dir_ + "/etovask-", 0), 0u);
  struct stat st;
  ASSERT_EQ(lstat(folder.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  // A folder of that name opened up to others is refused rather than written in.
  chmod(folder.c_str(), 0777);
  setenv("TMPDIR", dir_.c_str(), 1);
  EXPECT_TRUE(veldisp::PrintFolder().empty());
  unsetenv("TMPDIR");
}

}  // namespace
