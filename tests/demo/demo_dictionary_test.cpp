// Builds the small demo dictionary with vdbtool and looks it up the way the local road does:
// every kind of query finds what the data says it should, and every image decodes.
#include <gtest/gtest.h>

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "display/codec/image_buff_decoder.h"
#include "platform/messages.h"
#include "platform/text.h"
#include "search/engine/search_engine.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;

// The build and the decoders must share this key: the last test shows that a page deciphered with
// another one gives no bitmap.
constexpr char kKey[] = "Demo+Test+Key+16";

// The dictionary is built once for the whole suite because the build runs a separate program; the
// tests then share the static engine and only send it queries.
class DemoDictionaryTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    const char* bin = std::getenv("ETOVASK_BIN_DIR");
    ASSERT_NE(bin, nullptr);
    // The process id keeps two runs at the same time out of each other's folder.
    dir_ = new std::string(fs::temp_directory_path() / ("demo-dict-" + std::to_string(getpid())));
    std::string vdbtool = std::string(bin) + "/vdbtool";
    // The array holds bare pointers into vdbtool and *dir_, so both strings must outlive the spawn
    // call, and the closing nullptr ends the argument list.
    const char* argv[] = {vdbtool.c_str(), "build-demo", dir_->c_str(), "--small", "--quiet",
                          "--key", kKey, nullptr};
    pid_t pid;
    ASSERT_EQ(posix_spawn(&pid, vdbtool.c_str(), nullptr, nullptr, const_cast<char**>(argv),
                          environ), 0);
    int status = 0;
    waitpid(pid, &status, 0);
    // WEXITSTATUS means something only for a child that ended by exiting, so WIFEXITED is tested
    // first. A failed build returns here, before there is an engine.
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "build-demo failed";
    engine_ = new CSearchEngine();
    engine_->LoadConfig(*dir_ + "/config.ini");
  }
  // Has to cope with a setup that stopped early: deleting a null engine does nothing, and dir_ is
  // tested before it is dereferenced. The error_code overload keeps a failed removal from being
  // thrown as a filesystem error.
  static void TearDownTestSuite() {
    delete engine_;
    std::error_code ec;
    if (dir_) fs::remove_all(*dir_, ec);
    delete dir_;
  }

  // The answer of a query string as a document (UTF-8) or raw bytes.
  static std::string Document(const std::u16string& query) {
    std::unique_ptr<char16_t[]> answer;
    int32_t length = 0;
    // length counts 16-bit units, and the last one is left out of the text: a length of 6 gives 5
    // units, a length of 1 an empty string. A failed query also gives "", so the callers' searches
    // find nothing and their expectations fail.
    if (!engine_->ExecuteQuery(query, &answer, &length) || !answer || length <= 0) return "";
    return platform::Utf16ToUtf8(std::u16string(answer.get(), size_t(length - 1)));
  }
  static std::vector<uint8_t> Blob(const std::u16string& query) {
    std::unique_ptr<char16_t[]> answer;
    int32_t length = 0;
    if (!engine_->ExecuteQuery(query, &answer, &length) || !answer) return {};
    const uint8_t* bytes = reinterpret_cast<const uint8_t*>(answer.get());
    // Here too length is in 16-bit units, so a length of 24 gives 48 bytes.
    return std::vector<uint8_t>(bytes, bytes + 2 * size_t(length));
  }

  static std::string* dir_;
  static CSearchEngine* engine_;
};

std::string* DemoDictionaryTest::dir_ = nullptr;
CSearchEngine* DemoDictionaryTest::engine_ = nullptr;

TEST_F(DemoDictionaryTest, EveryKindOfSearchFindsGuo) {
  const struct {
    const char* what;
    std::u16string query;
  } cases[] = {
      {"code text", u"1,2,0,0,1,98323,0,0,0,50,0,0,0-570b"},
      {"pinyin", u"1,2,0,0,15,98323,0,0,0,50,0,0,guo2"},
      {"zhuyin", u"1,2,0,0,16,98323,0,0,0,50,0,0,ㄍㄨㄛˊ"},
      {"total strokes, traditional", u"1,2,0,0,10,98323,0,0,0,50,0,0,11"},
      {"radical, traditional", u"1,2,0,0,8,98323,0,0,0,50,0,0,囗"},
      {"stroke order, traditional", u"1,2,0,0,14,98323,0,0,0,50,0,0,#25125115341*#"},
      {"stroke order prefix, Mainland", u"1,2,0,0,12,98323,0,0,0,50,0,0,#2512*#"},
  };
  for (const auto& c : cases) {
    std::string doc = Document(c.query);
    EXPECT_NE(doc.find("<field no=\"2\">0-570b</field>"), std::string::npos) << c.what << "\n" << doc;
  }
}

TEST_F(DemoDictionaryTest, RecordHoldsAllFieldsAndTheRowsAgree) {
  std::string hits = Document(u"1,2,0,0,1,98323,0,0,0,1,0,0,0-570b");
  size_t at = hits.find("<row no = \"");
  ASSERT_NE(at, std::string::npos);
  // 11 is the length of the marker just found, so atoi starts at the first digit and stops at the
  // closing quote. The row number then goes into the second query.
  int record = std::atoi(hits.c_str() + at + 11);
  std::string doc = Document(platform::Format(u"1,3,0,0,1,8388607,0,0,%d,1,0,0,0", {record}));
  for (const char* field : {"<field no=\"3\">囗部</field>", "<field no=\"4\">十一畫</field>",
                            "<field no=\"6\">囗</field>", "<field no=\"7\">8</field>",
                            "<field no=\"11\">11</field>", "<field no=\"17\">ㄍㄨㄛˊ</field>"}) {
    EXPECT_NE(doc.find(field), std::string::npos) << field << "\n" << doc;
  }
}

TEST_F(DemoDictionaryTest, VariantsAndJapaneseReadings) {
  std::string variants = Document(u"1,2,3,1,0,3,0,0,0,1,0,0,國");
  EXPECT_NE(variants.find("国"), std::string::npos) << variants;
  std::string japanese = Document(u"1,2,4,0,0,31,0,0,0,1,0,0,國");
  EXPECT_NE(japanese.find("コク"), std::string::npos) << japanese;
  // The reverse direction: the reading, set between spaces, must lead back to the character.
  std::string on = Document(u"1,2,4,0,1,31,0,0,0,50,0,0, コク ");
  EXPECT_NE(on.find("國"), std::string::npos) << on;
}

TEST_F(DemoDictionaryTest, VoiceIsAWaveImage) {
  std::vector<uint8_t> wave = Blob(u"1,6,3,0,1,1,0,0,9,1,0,0,guo2");
  // A plain PCM WAVE header takes 44 bytes, so a larger image has room for samples too. As an
  // assertion it also guards the iterators below, which reach up to byte 12.
  ASSERT_GT(wave.size(), 44u);
  EXPECT_EQ(std::string(wave.begin(), wave.begin() + 4), "RIFF");
  EXPECT_EQ(std::string(wave.begin() + 8, wave.begin() + 12), "WAVE");
}

TEST_F(DemoDictionaryTest, ImagesDecodeWithTheKey) {
  for (const char16_t* column : {u"2", u"4"}) {  // Mainland, traditional
    std::vector<uint8_t> glyph =
        Blob(platform::Format(u"1,20000,5,0,0,%s,0,0,0,1,0,0,0-570B", {column}));
    CImageBuffDecoder d(kKey);
    ASSERT_TRUE(d.ParseOnePart(glyph.data(), glyph.size()));
    ASSERT_TRUE(d.DecipherOnePart());
    ASSERT_TRUE(d.BuildMonoBmp());
    EXPECT_EQ(d.Width(), 48);
    EXPECT_EQ(d.Height(), 48);
  }
  const struct { std::u16string query; int height; } images[] = {
      {u"1,20000,1,0,0,2,0,0,0,1,0,0,76", 1754},   // a body page
      {u"1,20000,1,0,0,2,0,0,0,1,0,0,1", 1754},    // the title page
      {u"1,20000,1,1,0,2,0,0,0,1,0,0,1", 400},     // entry 1
  };
  for (const auto& image : images) {
    std::vector<uint8_t> block = Blob(image.query);
    CImageBuffDecoder d(kKey);
    ASSERT_TRUE(d.ParseTwoParts(block.data(), block.size()));
    ASSERT_TRUE(d.DecipherTwoParts());
    ASSERT_TRUE(d.BuildGreyBmp());
    EXPECT_EQ(d.Height(), image.height);
    // Deciphering with the wrong key still reports success; the mistake shows only when the bitmap
    // is built. This key has 16 characters like the right one, so its length is not what differs.
    CImageBuffDecoder wrong("another-key-0016");
    ASSERT_TRUE(wrong.ParseTwoParts(block.data(), block.size()));
    ASSERT_TRUE(wrong.DecipherTwoParts());
    EXPECT_FALSE(wrong.BuildGreyBmp());
  }
}

}  // namespace
