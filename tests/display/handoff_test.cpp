// The whole hand-off with the real search control: libVelSearch.so reads a fixture dictionary
// and stores its blocks in the consumers' slots; the display control (libVelDisp.so, by ProgID)
// deciphers and shows them, and the sound control plays the reading. Every control is reached by
// DISPID, and nothing of a block passes through the test on its way.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <QApplication>
#include <QImage>
#include <QWidget>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "display/codec/image_encoder.h"
#include "platform/automation.h"
#include "platform/registry.h"
#include "platform/text.h"
#include "search/engine/vdb_format.h"
#include "search/engine/writer/vdb_writer.h"
#include "sound/sound_sink.h"
#include "sound/velplay_ctrl.h"
#include "tests/search/dictionary_fixture.h"
#include "tests/sound/wave_fixture.h"

namespace {

using platform::Variant;

// Enciphers every picture block made here and is registered as ImageKey in SetUp; the two uses
// must match or the display control cannot decipher the blocks. The control accepts only 16
// printable ASCII characters.
const char kKey[] = "Handoff-Key-4321";

// DISPIDs of the search control used here.
enum : platform::DISPID {
  // kResult and kLength are read as properties after a call; the others are invoked as methods.
  kResult = 5, kLength = 6, kInitial = 13, kGetImageBuff = 19, kGetHeadBuff = 20, kGetVoiceBuff = 22,
};

// Grey index 0 to 3 of a page pixel, in bands 3 columns wide and 5 rows high. The pattern repeats
// every 12 columns and every 20 rows.
int PageIndex(int x, int y) { return (x / 3 + y / 5) % 4; }
// Larger than the 400 x 300 control on both axes, so a right-aligned 1:1 view starts at page
// column 240.
constexpr int kPageW = 640;
constexpr int kPageH = 480;

std::vector<uint8_t> RealPage() {
  std::vector<uint8_t> grey(kPageW * kPageH);
  for (int y = 0; y < kPageH; ++y)
    for (int x = 0; x < kPageW; ++x) grey[y * kPageW + x] = static_cast<uint8_t>(PageIndex(x, y));
  // The encoder takes one byte per pixel holding the index itself, not a grey level; the index
  // becomes a level of index * 85 only when shown.
  return *imageencode::EncodeImageBuff(grey, kPageW, kPageH, kKey);
}

// A glyph whose left half is black.
std::vector<uint8_t> RealGlyph() {
  std::vector<uint8_t> mono(64 * 64);
  // i % 64 is the column: columns 0 to 31 get 0 (black), 32 to 63 get 1 (white).
  for (int i = 0; i < 64 * 64; ++i) mono[i] = (i % 64) >= 32;
  return *imageencode::EncodeHeadBuff(mono, 64, 64, kKey);
}

// The fixture dictionary with real images, glyphs and a real recording in place of its stand-in
// blobs: the same databases and tables, rewritten.
void UseRealBlobs(const velsearch_test::DictionaryFolders& d, const std::vector<uint8_t>& wave) {
  using namespace vdb;
  vdbwriter::DatabaseBuilder image1;
  auto& pages = image1.AddTable(u"page");
  pages.AddColumn(u"no", kStorageNumber, kIndexSorted);
  pages.AddColumn(u"image", kStorageBlob);
  int32_t r = pages.AddRow();
  pages.SetNumber(r, 0, velsearch_test::kPageOnDisc1);
  pages.SetBlob(r, 1, RealPage());
  auto& entries = image1.AddTable(u"entry");
  entries.AddColumn(u"no", kStorageNumber, kIndexSorted);
  entries.AddColumn(u"image", kStorageBlob);
  // A failed ASSERT leaves only this helper, so SetUp carries on, but gtest then skips the test
  // body because a fatal failure was recorded.
  ASSERT_TRUE(image1.WriteFile(d.disc1 + "image1.vdb"));

  vdbwriter::DatabaseBuilder glyph;
  auto& glyphs = glyph.AddTable(u"glyph");
  glyphs.AddColumn(u"key", kStorageText, kIndexSorted);
  glyphs.AddColumn(u"mainland", kStorageBlob);
  glyphs.AddColumn(u"traditional", kStorageBlob);
  r = glyphs.AddRow();
  glyphs.SetText(r, 0, u"0-4E00");
  glyphs.SetBlob(r, 1, RealGlyph());
  // Both columns hold the same glyph, so the picture expected later does not depend on which of
  // them is read.
  glyphs.SetBlob(r, 2, RealGlyph());
  ASSERT_TRUE(glyph.WriteFile(d.dict + "glyph.vdb"));

  vdbwriter::DatabaseBuilder voice;
  auto& sounds = voice.AddTable(u"sound");
  sounds.AddColumn(u"wave", kStorageBlob);
  sounds.AddColumn(u"key", kStorageText, kIndexSorted);
  r = sounds.AddRow();
  // Column numbers follow the AddColumn order: here the blob is column 0 and the key column 1, the
  // reverse of the glyph table.
  sounds.SetBlob(r, 0, wave);
  sounds.SetText(r, 1, u"ma3");
  auto& variants = voice.AddTable(u"variant");
  variants.AddColumn(u"char", kStorageChar, kIndexCode);
  variants.AddColumn(u"variants", kStorageText);
  ASSERT_TRUE(voice.WriteFile(d.dict + "voice.vdb"));
}

// Stands in for real sound output and keeps a copy of the samples of each Play call. It does not
// own the vector it writes to, so it must not be used after the fixture is gone; TearDown takes it
// out first.
class RecordingSink : public sound::SoundSink {
 public:
  explicit RecordingSink(std::vector<std::vector<uint8_t>>* played) : played_(played) {}
  bool Play(const sound::WaveImage& w) override {
    played_->emplace_back(w.data, w.data + w.data_size);
    return true;
  }
  bool HasOutputDevice() override { return true; }

 private:
  std::vector<std::vector<uint8_t>>* played_;
};

class HandoffTest : public ::testing::Test {
 protected:
  // The order matters: the registry root is redirected before the libraries register themselves
  // and the key is written, so both land in the temporary folder. BuildDictionary fills dict_,
  // which UseRealBlobs and the disc root then need.
  void SetUp() override {
    char pattern[] = "/tmp/veldisp-handoff-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    root_ = pattern;
    setenv("ETOVASK_REGISTRY_ROOT", (root_ + "/registry").c_str(), 1);
    const char* bin = std::getenv("ETOVASK_BIN_DIR");
    ASSERT_NE(bin, nullptr);
    for (const char* lib : {"libVelSearch.so", "libVelDisp.so"}) {
      void* h = dlopen((std::string(bin) + "/" + lib).c_str(), RTLD_NOW);
      ASSERT_NE(h, nullptr) << dlerror();
      ASSERT_EQ(reinterpret_cast<int32_t (*)()>(dlsym(h, "DllRegisterServer"))(), platform::S_OK);
    }
    platform::RegKey key;
    ASSERT_EQ(key.Create("HKLM\\SOFTWARE\\Velnor\\e-Tovask Dict"), platform::RegStatus::kOk);
    ASSERT_EQ(key.SetString("ImageKey", kKey), platform::RegStatus::kOk);
    ASSERT_TRUE(velsearch_test::BuildDictionary(root_, &dict_));
    UseRealBlobs(dict_, wave_);
    setenv("ETOVASK_DISC_ROOTS", dict_.disc1.c_str(), 1);
    previous_sink_ = sound::SetSoundSink(std::make_unique<RecordingSink>(&played_));
  }
  void TearDown() override {
    sound::SetSoundSink(std::move(previous_sink_));
    unsetenv("ETOVASK_DISC_ROOTS");
    std::filesystem::remove_all(root_);
  }

  // Uses EXPECT because gtest's ASSERT macros need a void function; after a failed call the test
  // goes on with whatever r holds.
  static Variant Call(platform::ControlObject* c, platform::DISPID id, std::vector<Variant> args = {}) {
    Variant r;
    EXPECT_EQ(c->Invoke(id, platform::DISPATCH_METHOD, args, &r), platform::InvokeStatus::kOk) << id;
    return r;
  }
  static int32_t Get(platform::ControlObject* c, platform::DISPID id) {
    Variant r;
    EXPECT_EQ(c->Invoke(id, platform::DISPATCH_PROPERTYGET, {}, &r), platform::InvokeStatus::kOk);
    return r.i4();
  }

  std::string root_;
  velsearch_test::DictionaryFolders dict_;
  // Serves both as the blob stored in voice.vdb and as the reference for what the sink recorded.
  const std::vector<uint8_t> wave_ = wavefix::Pcm16(300);
  std::vector<std::vector<uint8_t>> played_;
  std::unique_ptr<sound::SoundSink> previous_sink_;
};

TEST_F(HandoffTest, PageGlyphAndReadingThroughTheSlots) {
  std::string error;
  auto search = platform::CreateControl("VELSEARCH.VelSearchCtrl.1", &error);
  ASSERT_NE(search, nullptr) << error;
  ASSERT_TRUE(Call(search.get(), kInitial, {Variant::Bstr(platform::Utf8ToUtf16(dict_.dict))}).boolean());
  auto disp = platform::CreateControl("VELDISP.VelDispCtrl.1", &error);
  ASSERT_NE(disp, nullptr) << error;
  auto* widget = static_cast<QWidget*>(disp->Widget());
  ASSERT_TRUE(Call(disp.get(), 1, {Variant::I2(400), Variant::I2(300)}).boolean());

  // The book page, shown right-aligned 1:1.
  const int32_t slot = Call(disp.get(), 6).i4();
  // The display control's slot number is passed to the search control, which leaves the block
  // there; the test itself only carries the slot number and the length.
  ASSERT_TRUE(Call(search.get(), kGetImageBuff,
                   {Variant::I4(velsearch_test::kPageOnDisc1), Variant::Bool(false), Variant::I4(slot), Variant::I4(0)})
                  .boolean());
  EXPECT_EQ(Get(search.get(), kResult), slot);
  ASSERT_TRUE(Call(disp.get(), 5, {Variant::I4(Get(search.get(), kResult)), Variant::I4(Get(search.get(), kLength))})
                  .boolean());
  QImage frame = widget->grab().toImage();
  ASSERT_EQ(frame.size(), QSize(400, 300));
  for (QPoint p : {QPoint(0, 0), QPoint(123, 45), QPoint(399, 299)}) {
    // Control column 0 is page column 640 - 400 = 240. For the point (123, 45) the page column is
    // 363, so the index is (121 + 9) % 4 = 2 and the grey 170.
    const int g = PageIndex(kPageW - 400 + p.x(), p.y()) * 85;
    EXPECT_EQ(frame.pixel(p), qRgb(g, g, g)) << p.x() << "," << p.y();
  }

  // The headword glyph, stretched over the control.
  ASSERT_TRUE(Call(search.get(), kGetHeadBuff, {Variant::I4(0x4E00), Variant::Bool(true), Variant::I4(slot), Variant::I4(0)})
                  .boolean());
  // Mode 0 stretches the image over the control; without it the right-aligned mode used for the
  // page would still apply.
  Call(disp.get(), 3, {Variant::I2(0)});
  ASSERT_TRUE(Call(disp.get(), 7, {Variant::I4(Get(search.get(), kResult)), Variant::I4(Get(search.get(), kLength))})
                  .boolean());
  frame = widget->grab().toImage();
  // The 64 glyph columns spread over 400 pixels, so the edge falls at x = 200: x = 50 comes from
  // column 8 (black), x = 350 from column 56 (white).
  EXPECT_EQ(frame.pixel(50, 150), qRgb(0, 0, 0));
  EXPECT_EQ(frame.pixel(350, 150), qRgb(255, 255, 255));

  // The reading, played whole from the sound control's slot.
  sound::CVelPlayCtrl play;
  ASSERT_TRUE(Call(search.get(), kGetVoiceBuff, {Variant::Bstr(u"ma3"), Variant::I4(play.MyGetBuffAddress()), Variant::I4(0)})
                  .boolean());
  EXPECT_TRUE(play.MyPronounce(Get(search.get(), kResult), Get(search.get(), kLength)));
  ASSERT_EQ(played_.size(), 1u);
  // The sink receives only the samples, so the 44 header bytes of the recording are left out of
  // the comparison.
  EXPECT_EQ(played_[0], std::vector<uint8_t>(wave_.begin() + 44, wave_.end()));

  // A page whose disc is not in the drive: the search control refuses with the disc code, and the
  // host then hands nothing to the display.
  setenv("ETOVASK_DISC_ROOTS", (root_ + "/no-drive").c_str(), 1);
  // The disc root changed after the control was initialised, so this also relies on the variable
  // being read again at the request.
  EXPECT_FALSE(Call(search.get(), kGetImageBuff,
                    {Variant::I4(velsearch_test::kPageOnDisc1), Variant::Bool(false), Variant::I4(slot), Variant::I4(0)})
                   .boolean());
  // After a refusal kLength holds the code instead of a size, so a host must check the call's
  // result before passing the length on.
  EXPECT_EQ(Get(search.get(), kLength), -1);
}

}  // namespace
