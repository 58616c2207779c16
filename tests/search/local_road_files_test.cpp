// The local road over database files that are not (yet) there to read: opens that fail for a
// passing reason (out of descriptors) or because the file is missing. A road never answers
// from a half-opened set of databases, and answers right once the files can be read.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "dictionary_fixture.h"
#include "platform/messages.h"
#include "platform/text.h"
#include "search/local_road.h"
#include "temp_dir.h"

namespace {

using velsearch::Block;
using velsearch::Document;
using velsearch::LocalRoad;
using velsearch_test::BuildDictionary;
using velsearch_test::DictionaryFolders;
using velsearch_test::TempDir;

// What each call answered: its document or block as text, or "FALSE".
using Answers = std::vector<std::string>;

std::string Text(bool ok, const Document& doc) {
  if (!ok) return "FALSE";
  return doc ? platform::Utf16ToUtf8(*doc) : "TRUE, no document";
}
std::string Bytes(bool ok, const Block& block) {
  if (!ok) return "FALSE";
  const auto* p = static_cast<const char*>(block.data());
  return "TRUE " + std::string(p, p + block.size());
}

// Calls that need each hard-disk database: dict (pinyin, record), voice (variants, sounds),
// japan (readings) and glyph (headword glyphs).
constexpr size_t kNeedsOnlyDict = 2;  // the first two
Answers Ask(LocalRoad& road) {
  Answers out;
  Document doc;
  bool ok = road.SearchPinYin(u"ma3", 0, 10, &doc);
  out.push_back(Text(ok, doc));
  ok = road.GetRecord(velsearch_test::kMa, &doc);
  out.push_back(Text(ok, doc));
  ok = road.SearchWord(u'\u53f0', 1, 0, 10, &doc);
  out.push_back(Text(ok, doc));
  Block block;
  ok = road.GetVoiceBuff(u"ma3", &block);
  out.push_back(Bytes(ok, block));
  ok = road.SearchYinDu(u"イチ", 0, 10, &doc);
  out.push_back(Text(ok, doc));
  Block glyph;
  ok = road.GetHeadBuff(0x4E00, 1, &glyph);
  out.push_back(Bytes(ok, glyph));
  return out;
}

// Message boxes go to a list for the life of the object.
class QuietMessages {
 public:
  QuietMessages() {
    previous_ = platform::SetMessageSink([this](const platform::MessageRequest& r) {
      texts.push_back(r.text);
      return platform::IDOK;
    });
  }
  ~QuietMessages() { platform::SetMessageSink(previous_); }
  std::vector<std::u16string> texts;

 private:
  platform::MessageSink previous_;
};

// The right answers, from a road over the untouched folder. The road is gone afterwards, and
// with it every file it held open.
Answers RightAnswers(const DictionaryFolders& dict) {
  LocalRoad road;
  road.Initial(platform::Utf8ToUtf16(dict.dict));
  return Ask(road);
}

// A fixture dictionary of the test's own.
class LocalRoadFiles : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(BuildDictionary(tmp.path(), &dict)); }
  TempDir tmp;
  DictionaryFolders dict;
};

TEST_F(LocalRoadFiles, TheRightAnswersNeedEveryDatabase) {
  QuietMessages quiet;
  const Answers right = RightAnswers(dict);
  for (const std::string& a : right) EXPECT_NE(a, "FALSE");
  EXPECT_NE(right[0].find("<length>4</length>"), std::string::npos) << right[0];
  EXPECT_NE(right[2].find("0-81fa"), std::string::npos) << "臺, a variant of 台: " << right[2];
  EXPECT_EQ(right[3].rfind("TRUE RIFFma3", 0), 0u) << "the recording, in whole units";
  EXPECT_EQ(right[5], "TRUE GLYPH-M-0-4E00");
  EXPECT_TRUE(quiet.texts.empty());
}

// In a child process, so that the lowered limit and the descriptors that fill it stay there.
int RoadUnderALowDescriptorLimit(const DictionaryFolders& dict) {
  QuietMessages quiet;
  int wrong = 0;
  auto check = [&](const char* when, size_t i, const std::string& got, const std::string& want) {
    if (got == want) return;
    ++wrong;
    std::fprintf(stderr, "%s, call %zu: got %s\nwanted %s\n", when, i, got.c_str(), want.c_str());
  };
  const Answers right = RightAnswers(dict);

  struct rlimit old;
  if (::getrlimit(RLIMIT_NOFILE, &old) != 0) return 90;
  struct rlimit low = old;
  low.rlim_cur = 64;
  if (::setrlimit(RLIMIT_NOFILE, &low) != 0) return 91;
  std::vector<int> fillers;
  for (int fd; (fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC)) >= 0;) fillers.push_back(fd);
  if (errno != EMFILE || fillers.empty()) return 92;
  // One descriptor left: config.ini is read through it, then dict.vdb keeps it. The other
  // hard-disk databases fail to open for want of descriptors.
  ::close(fillers.back());
  fillers.pop_back();

  LocalRoad road;
  road.Initial(platform::Utf8ToUtf16(dict.dict));
  for (int round = 0; round < 2; ++round) {
    const Answers low_answers = Ask(road);
    for (size_t i = 0; i < right.size(); ++i) {
      // Calls that need only the dictionary answer right; the others fail, never answering
      // TRUE from the databases that did open.
      check("under the limit", i, low_answers[i], i < kNeedsOnlyDict ? right[i] : "FALSE");
    }
  }
  if (quiet.texts.size() != 3) ++wrong;  // said once per database, at start-up

  for (int fd : fillers) ::close(fd);
  if (::setrlimit(RLIMIT_NOFILE, &old) != 0) return 93;
  const Answers lifted = Ask(road);
  for (size_t i = 0; i < right.size(); ++i) check("limit lifted", i, lifted[i], right[i]);
  if (quiet.texts.size() != 3) ++wrong;  // nothing more said when they open later
  return wrong == 0 ? 0 : 1;
}

TEST_F(LocalRoadFiles, ARoadUnderALowDescriptorLimitAnswersRightOnceTheLimitIsLifted) {
  EXPECT_EXIT(std::_Exit(RoadUnderALowDescriptorLimit(dict)), testing::ExitedWithCode(0), "");
}

TEST_F(LocalRoadFiles, ADatabaseMissingAtStartIsServedOnceItIsThere) {
  QuietMessages quiet;
  const Answers right = RightAnswers(dict);
  const std::string japan = dict.dict + "japan.vdb", aside = tmp.path() + "/japan.vdb";
  std::filesystem::rename(japan, aside);

  LocalRoad road;
  road.Initial(platform::Utf8ToUtf16(dict.dict));
  ASSERT_EQ(quiet.texts, std::vector<std::u16string>{u"Can't Open Database file"});
  Answers missing = Ask(road);
  for (size_t i = 0; i < right.size(); ++i) {
    EXPECT_EQ(missing[i], i == 4 ? "FALSE" : right[i]) << i;  // only the readings need japan.vdb
  }
  std::filesystem::rename(aside, japan);
  EXPECT_EQ(Ask(road), right);
  EXPECT_EQ(quiet.texts.size(), 1u);
}

}  // namespace
