// The network road end to end: the same fixture dictionary answered by the local road in this
// process and through the dictionary server over loopback must give the same documents, blocks
// and disc prompts; and the dictserver program itself starts, answers and announces itself.
#include <gtest/gtest.h>

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <functional>

#include "platform/named_lock.h"
#include "search/local_road.h"
#include "search/rpc/rpc_client.h"
#include "search/rpc/rpc_server.h"
#include "tests/search/dictionary_fixture.h"
#include "tests/search/temp_dir.h"
#include "tools/dictserver/road_handler.h"

extern char** environ;

namespace {

using search_rpc::ByteReply;
using search_rpc::CallResult;
using search_rpc::TextReply;
using velsearch::Document;
using velsearch_test::ScopedEnv;
using velsearch_test::TempDir;

std::vector<uint8_t> BlockBytes(const velsearch::Block& b) {
  const auto* p = static_cast<const uint8_t*>(b.data());
  return p ? std::vector<uint8_t>(p, p + b.size()) : std::vector<uint8_t>();
}

class BothRoads : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(velsearch_test::BuildDictionary(tmp_.path(), &dict_));
    local_.Initial(std::u16string(dict_.dict.begin(), dict_.dict.end()));
    served_.Initial(std::u16string(dict_.dict.begin(), dict_.dict.end()));
    std::string error;
    ASSERT_TRUE(server_.Listen("127.0.0.1", 0, &error)) << error;
    server_.Start();
    ASSERT_TRUE(client_.BindTo("127.0.0.1", server_.port()));
  }

  // A search on both roads: the same success, and the served document is the local one with
  // its NUL.
  void ExpectSameDocument(const char* what, bool rows, const std::function<bool(velsearch::SearchRoad&, Document*)>& local,
                          const std::function<CallResult(TextReply*)>& remote) {
    Document doc;
    const bool ok = local(local_, &doc);
    TextReply reply;
    const CallResult r = remote(&reply);
    ASSERT_EQ(r == CallResult::kTrue, ok) << what << ": " << client_.last_error();
    if (!ok) return;
    std::u16string want = doc ? *doc : std::u16string();
    want.push_back(u'\0');
    EXPECT_EQ(std::u16string(reply.units.begin(), reply.units.end()), want) << what;
    if (rows) {
      ASSERT_TRUE(doc.has_value()) << what;
      EXPECT_NE(doc->find(u"<row"), std::u16string::npos) << what << " finds rows";
    }
  }

  TempDir tmp_;
  velsearch_test::DictionaryFolders dict_;
  ScopedEnv drive_{"ETOVASK_DISC_ROOTS", tmp_.path() + "/empty-drive"};
  velsearch::LocalRoad local_;
  velsearch::LocalRoad served_;
  dictserver::RoadHandler handler_{&served_};
  search_rpc::RpcServer server_{&handler_};
  search_rpc::SearchServerClient client_;
};

TEST_F(BothRoads, SearchesAndRecordsGiveTheSameDocuments) {
  using R = velsearch::SearchRoad;
  auto& c = client_;
  ExpectSameDocument("pinyin ma3 0..2", true, [](R& r, Document* d) { return r.SearchPinYin(u"ma3", 0, 3, d); },
                     [&](TextReply* t) { return c.RemoteSearchPinYin(u"ma3", 0, 3, t); });
  ExpectSameDocument("pinyin ma3 3..5", true, [](R& r, Document* d) { return r.SearchPinYin(u"ma3", 3, 3, d); },
                     [&](TextReply* t) { return c.RemoteSearchPinYin(u"ma3", 3, 3, t); });
  ExpectSameDocument("zhuyin", true, [](R& r, Document* d) { return r.SearchZhuYin(u"ㄇㄚˇ", 0, 3, d); },
                     [&](TextReply* t) { return c.RemoteSearchZhuYin(u"ㄇㄚˇ", 0, 3, t); });
  ExpectSameDocument("word", true, [](R& r, Document* d) { return r.SearchWord(u'\u53f0', 0xff, 0, 3, d); },
                     [&](TextReply* t) { return c.RemoteSearchWord(0x53f0, 0xff, 0, 3, t); });
  ExpectSameDocument("word page", true,
                     [](R& r, Document* d) { return r.SearchWordPage(u'\u4e00', u'\u99ac', 0, 0, 0, 3, d); },
                     [&](TextReply* t) { return c.RemoteSearchWordPage(0x4e00, static_cast<int16_t>(0x99ac), 0, 0, 0, 3, t); });
  ExpectSameDocument("order", true, [](R& r, Document* d) { return r.SearchOrder(u"12", 1, 0, 3, d); },
                     [&](TextReply* t) { return c.RemoteSearchOrder(u"12", 1, 0, 3, t); });
  ExpectSameDocument("stroke", true, [](R& r, Document* d) { return r.SearchStroke(13, 0, 0, 3, d); },
                     [&](TextReply* t) { return c.RemoteSearchStroke(13, 0, 0, 3, t); });
  ExpectSameDocument("radical", true,
                     [](R& r, Document* d) { return r.SearchRadStroke(u'\u53e3', 2, 10, 0, 0, 3, d); },
                     [&](TextReply* t) { return c.RemoteSearchRadStroke(0x53e3, 2, 10, 0, 0, 3, t); });
  ExpectSameDocument("record", true, [](R& r, Document* d) { return r.GetRecord(velsearch_test::kMa, d); },
                     [&](TextReply* t) { return c.RemoteGetRecord(velsearch_test::kMa, t); });
  ExpectSameDocument("japanese", false, [](R& r, Document* d) { return r.GetJapanVoice(u'\u4e00', d); },
                     [&](TextReply* t) { return c.RemoteGetJapanVoice(0x4e00, t); });
  ExpectSameDocument("yindu", false, [](R& r, Document* d) { return r.SearchYinDu(u"イチ", 0, 3, d); },
                     [&](TextReply* t) { return c.RemoteSearchYinDu(u"イチ", 0, 3, t); });
  ExpectSameDocument("xundu", false, [](R& r, Document* d) { return r.SearchXunDu(u"ひと", 0, 3, d); },
                     [&](TextReply* t) { return c.RemoteSearchXunDu(u"ひと", 0, 3, t); });
  EXPECT_TRUE(client_.ProbeServer());
}

TEST_F(BothRoads, BlocksAndDiscPromptsAreTheSame) {
  velsearch::Block glyph;
  ASSERT_TRUE(local_.GetHeadBuff(0x99ac, 1, &glyph));
  ByteReply b;
  ASSERT_EQ(client_.RemoteGetHeadBuff(0x99ac, 1, &b), CallResult::kTrue) << client_.last_error();
  EXPECT_EQ(b.bytes, BlockBytes(glyph));

  velsearch::Block voice;
  ASSERT_TRUE(local_.GetVoiceBuff(u"ma3", &voice));
  ASSERT_FALSE(voice.empty());
  ASSERT_EQ(client_.RemoteGetVoiceBuff(u"ma3", &b), CallResult::kTrue);
  EXPECT_EQ(b.bytes, BlockBytes(voice));
  // A reading without a recording: success with nothing, on both roads.
  velsearch::Block silent;
  ASSERT_TRUE(local_.GetVoiceBuff(u"xyz9", &silent));
  ASSERT_TRUE(silent.empty());
  ASSERT_EQ(client_.RemoteGetVoiceBuff(u"xyz9", &b), CallResult::kTrue) << client_.last_error();
  EXPECT_TRUE(b.present);
  EXPECT_TRUE(b.bytes.empty());

  // No disc in the drive: the prompts, as codes the control reads.
  EXPECT_EQ(client_.RemoteGetImageBuffHeader(velsearch_test::kEntryOnDisc1, &b), CallResult::kFalse);
  EXPECT_EQ(search_rpc::DiscPromptCode(b), -1);
  EXPECT_EQ(client_.RemoteGetImageBuff(velsearch_test::kPageOnDisc2, &b), CallResult::kFalse);
  EXPECT_EQ(search_rpc::DiscPromptCode(b), -2);

  ScopedEnv disc1("ETOVASK_DISC_ROOTS", dict_.disc1);
  ASSERT_EQ(client_.RemoteGetImageBuffHeader(velsearch_test::kEntryOnDisc1, &b), CallResult::kTrue)
      << client_.last_error();
  EXPECT_EQ(b.bytes, velsearch_test::EntryImage(velsearch_test::kEntryOnDisc1));
  ASSERT_EQ(client_.RemoteGetImageBuff(velsearch_test::kPageOnDisc1, &b), CallResult::kTrue);
  EXPECT_EQ(b.bytes, velsearch_test::PageImage(velsearch_test::kPageOnDisc1));
}

// The program: started on a free port with its own lock folder, it holds the server event while
// it runs and lets go of it when stopped.
TEST(DictServerProgram, ServesHoldsItsEventAndStopsOnSigterm) {
  TempDir tmp;
  velsearch_test::DictionaryFolders dict;
  ASSERT_TRUE(velsearch_test::BuildDictionary(tmp.path(), &dict));
  ScopedEnv locks("ETOVASK_LOCK_DIR", tmp.path());
  const char* bin = std::getenv("ETOVASK_BIN_DIR");
  ASSERT_NE(bin, nullptr);
  const std::string program = std::string(bin) + "/dictserver";
  constexpr const char* kEvent = "Zqs_Server_Event_Wait_For_Teminate";
  ASSERT_FALSE(platform::NamedLock::Exists(kEvent));

  int out[2];
  ASSERT_EQ(pipe(out), 0);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, out[1], 1);
  posix_spawn_file_actions_addclose(&actions, out[0]);
  std::vector<std::string> args = {program, dict.dict, "--port", "0"};
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid = 0;
  ASSERT_EQ(posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), environ), 0);
  posix_spawn_file_actions_destroy(&actions);
  close(out[1]);

  FILE* from_server = fdopen(out[0], "r");
  char line[128] = {};
  const bool announced = std::fgets(line, sizeof line, from_server) != nullptr;
  unsigned port = 0;
  const bool parsed = announced && std::sscanf(line, "listening on 127.0.0.1:%u", &port) == 1;
  if (parsed) {
    EXPECT_TRUE(platform::NamedLock::Exists(kEvent));
    search_rpc::SearchServerClient client;
    ASSERT_TRUE(client.BindTo("127.0.0.1", static_cast<uint16_t>(port)));
    EXPECT_TRUE(client.ProbeServer()) << client.last_error();
    TextReply t;
    EXPECT_EQ(client.RemoteSearchPinYin(u"ma3", 0, 3, &t), CallResult::kTrue);
  }
  kill(pid, SIGTERM);
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  fclose(from_server);
  ASSERT_TRUE(parsed) << "dictserver printed: " << line;
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  EXPECT_FALSE(platform::NamedLock::Exists(kEvent));
}

}  // namespace
