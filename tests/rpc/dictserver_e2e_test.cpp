// The network road end to end: the same fixture dictionary answered by the local road in this
// process and through the dictionary server over loopback must give the same documents, blocks
// and disc prompts; and the dictserver program itself starts, answers and announces itself.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <functional>
#include <thread>
#include <memory>
#include <string>
#include <vector>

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

// The dictserver program, run with its standard output and error on pipes.
class ServerProcess {
 public:
  explicit ServerProcess(const std::vector<std::string>& arguments) {
    const char* bin = std::getenv("ETOVASK_BIN_DIR");
    if (bin == nullptr) return;
    const std::string program = std::string(bin) + "/dictserver";
    int out[2], err[2];
    if (pipe(out) != 0) return;
    if (pipe(err) != 0) {
      close(out[0]);
      close(out[1]);
      return;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_adddup2(&actions, err[1], 2);
    posix_spawn_file_actions_addclose(&actions, out[0]);
    posix_spawn_file_actions_addclose(&actions, err[0]);
    std::vector<std::string> args = {program};
    args.insert(args.end(), arguments.begin(), arguments.end());
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    if (posix_spawn(&pid_, program.c_str(), &actions, nullptr, argv.data(), environ) != 0) pid_ = 0;
    posix_spawn_file_actions_destroy(&actions);
    close(out[1]);
    close(err[1]);
    out_ = fdopen(out[0], "r");
    err_ = fdopen(err[0], "r");
    // Unbuffered, so that a line not read yet is never held in a stream's buffer, where the
    // poll before each read would not see it.
    for (FILE* f : {out_, err_}) {
      if (f != nullptr) setvbuf(f, nullptr, _IONBF, 0);
    }
  }
  ~ServerProcess() { Finish(); }

  bool started() const { return pid_ != 0; }
  // The next line of its output or error stream, waiting a minute at most (a loaded machine
  // starting a sanitized server); "" at the end.
  std::string OutputLine() { return LineOf(out_); }
  std::string ErrorLine() { return LineOf(err_); }
  // Stops it (if it still runs) and returns its wait status; Wait lets it end by itself.
  int Finish() { return End(true); }
  int Wait() { return End(false); }
  // Sends SIGTERM and waits up to `limit` for it to end: true, with its wait status, when it
  // did; otherwise it is killed.
  bool TerminateWithin(std::chrono::milliseconds limit, int* status) {
    if (pid_ == 0) return false;
    kill(pid_, SIGTERM);
    const auto end = std::chrono::steady_clock::now() + limit;
    while (waitpid(pid_, status, WNOHANG) == 0) {
      if (std::chrono::steady_clock::now() > end) {
        kill(pid_, SIGKILL);
        End(false);
        return false;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    pid_ = 0;
    End(false);
    return true;
  }

 private:
  int End(bool stop) {
    if (pid_ != 0) {
      if (stop) kill(pid_, SIGTERM);
      waitpid(pid_, &status_, 0);
      pid_ = 0;
    }
    for (FILE** f : {&out_, &err_}) {
      if (*f != nullptr) fclose(*f);
      *f = nullptr;
    }
    return status_;
  }
  static std::string LineOf(FILE* from) {
    if (from == nullptr) return "";
    pollfd p{fileno(from), POLLIN, 0};
    char line[256] = {};
    if (poll(&p, 1, 60000) != 1 || std::fgets(line, sizeof line, from) == nullptr) return "";
    return line;
  }

  pid_t pid_ = 0;
  int status_ = 0;
  FILE* out_ = nullptr;
  FILE* err_ = nullptr;
};

// The port a "listening on 127.0.0.1:PORT" line announces, or 0.
uint16_t AnnouncedPort(const std::string& line) {
  unsigned port = 0;
  return std::sscanf(line.c_str(), "listening on 127.0.0.1:%u", &port) == 1
             ? static_cast<uint16_t>(port) : 0;
}

// The program: started on a free port with its own lock folder, it holds the server event while
// it runs and lets go of it when stopped.
TEST(DictServerProgram, ServesHoldsItsEventAndStopsOnSigterm) {
  TempDir tmp;
  velsearch_test::DictionaryFolders dict;
  ASSERT_TRUE(velsearch_test::BuildDictionary(tmp.path(), &dict));
  ScopedEnv locks("ETOVASK_LOCK_DIR", tmp.path());
  constexpr const char* kEvent = "Zqs_Server_Event_Wait_For_Teminate";
  ASSERT_FALSE(platform::NamedLock::Exists(kEvent));

  ServerProcess server({dict.dict, "--port", "0"});
  ASSERT_TRUE(server.started());
  const std::string line = server.OutputLine();
  const uint16_t port = AnnouncedPort(line);
  if (port != 0) {
    EXPECT_TRUE(platform::NamedLock::Exists(kEvent));
    search_rpc::SearchServerClient client;
    ASSERT_TRUE(client.BindTo("127.0.0.1", port));
    EXPECT_TRUE(client.ProbeServer()) << client.last_error();
    TextReply t;
    EXPECT_EQ(client.RemoteSearchPinYin(u"ma3", 0, 3, &t), CallResult::kTrue);
  }
  const int status = server.Finish();
  ASSERT_NE(port, 0) << "dictserver printed: " << line;
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  EXPECT_FALSE(platform::NamedLock::Exists(kEvent));
}

TEST(DictServerProgram, RefusesBadCountsWithAUsageThatNamesEveryOption) {
  TempDir tmp;
  const std::vector<std::vector<std::string>> cases = {
      {"--roads", "0"},       {"--roads", "x"},          {"--roads", "-2"},
      {"--roads", "1025"},    {"--roads", "4k"},         {"--per-address", "0"},
      {"--per-address", ""},  {"--per-address"},         {"--roads"},
      {"--reply-memory", "0"}, {"--reply-memory", "1m"},  {"--reply-memory"},
  };
  for (const auto& options : cases) {
    std::vector<std::string> args = {tmp.path()};
    args.insert(args.end(), options.begin(), options.end());
    ServerProcess server(args);
    ASSERT_TRUE(server.started());
    const std::string usage = server.ErrorLine();
    const int status = server.Wait();
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 2) << options[0] << " " << status;
    EXPECT_EQ(usage,
              "usage: dictserver DICTFOLDER [--address A] [--port N] [--roads N] "
              "[--per-address N] [--reply-memory MIB]\n")
        << options[0];
  }
}

// An operator sees who is crowding the server: a connection closed to make room is a line on
// stderr that names both clients' addresses. At its address's limit, a newcomer takes the place
// of that address's connection idle for a second, and the client it displaced connects again at
// its next call.
TEST(DictServerProgram, SaysWhomItTurnsAway) {
  TempDir tmp;
  velsearch_test::DictionaryFolders dict;
  ASSERT_TRUE(velsearch_test::BuildDictionary(tmp.path(), &dict));
  ScopedEnv locks("ETOVASK_LOCK_DIR", tmp.path());
  ServerProcess server({dict.dict, "--port", "0", "--roads", "2", "--per-address", "1"});
  ASSERT_TRUE(server.started());
  const uint16_t port = AnnouncedPort(server.OutputLine());
  ASSERT_NE(port, 0);
  search_rpc::SearchServerClient first;
  ASSERT_TRUE(first.BindTo("127.0.0.1", port));
  ASSERT_TRUE(first.ProbeServer()) << first.last_error();
  // Idle for more than the second after which its place may be taken.
  std::this_thread::sleep_for(std::chrono::milliseconds(1500));
  search_rpc::SearchServerClient second;
  ASSERT_TRUE(second.BindTo("127.0.0.1", port));
  EXPECT_TRUE(second.ProbeServer()) << second.last_error();
  const std::string line = server.ErrorLine();
  EXPECT_EQ(line.rfind("dictserver: closed 127.0.0.1:", 0), 0u) << line;
  EXPECT_NE(line.find(" to make room for 127.0.0.1:"), std::string::npos) << line;
  TextReply t;
  std::this_thread::sleep_for(std::chrono::milliseconds(1500));
  EXPECT_EQ(first.RemoteSearchPinYin(u"ma3", 0, 3, &t), CallResult::kTrue) << first.last_error();
}

// A writer that keeps a database open after writing to it makes the calls that need it FALSE
// until it closes the file; the operator is told which file and why, once at once and then as
// the count of the second, not a line a call.
TEST(DictServerProgram, SaysWhyAFileIsNotServed) {
  TempDir tmp;
  velsearch_test::DictionaryFolders dict;
  ASSERT_TRUE(velsearch_test::BuildDictionary(tmp.path(), &dict));
  ScopedEnv locks("ETOVASK_LOCK_DIR", tmp.path());
  ServerProcess server({dict.dict, "--port", "0", "--roads", "2"});
  ASSERT_TRUE(server.started());
  const uint16_t port = AnnouncedPort(server.OutputLine());
  ASSERT_NE(port, 0);
  search_rpc::SearchServerClient client;
  ASSERT_TRUE(client.BindTo("127.0.0.1", port));
  TextReply t;
  ASSERT_EQ(client.RemoteGetRecord(velsearch_test::kMa, &t), CallResult::kTrue);

  // The same bytes written over the records' file, which the writer keeps open.
  const std::string path = dict.dict + "dict.vdb";
  FILE* file = std::fopen(path.c_str(), "rb");
  ASSERT_NE(file, nullptr);
  std::vector<char> bytes(1 << 20);
  bytes.resize(std::fread(bytes.data(), 1, bytes.size(), file));
  std::fclose(file);
  ASSERT_GT(bytes.size(), 512u);
  const int writer = ::open(path.c_str(), O_WRONLY | O_CLOEXEC);
  ASSERT_GE(writer, 0);
  ASSERT_EQ(::pwrite(writer, bytes.data(), bytes.size(), 0), ssize_t(bytes.size()));
  constexpr int kCalls = 20;
  for (int i = 0; i < kCalls; ++i) {
    EXPECT_EQ(client.RemoteGetRecord(velsearch_test::kMa, &t), CallResult::kFalse) << i;
  }
  ::close(writer);
  EXPECT_EQ(client.RemoteGetRecord(velsearch_test::kMa, &t), CallResult::kTrue);

  const std::string why = "not serving " + path + ": a writer holds it open after writing to it";
  EXPECT_EQ(server.ErrorLine(), "dictserver: " + why + "\n");
  // Said when the second is over.
  EXPECT_EQ(server.ErrorLine(), "dictserver: " + why + ", " + std::to_string(kCalls - 1) +
                                    " times in the last second\n");
}

// Under a low descriptor limit the roads' engines (two a road: see RoadScheduler::EnginesFor)
// take no more than half of it and the connection table
// is cut to what is left, so the table fills, and makes room for newcomers, before the process
// runs out of descriptors: every client is served.
TEST(DictServerProgram, FitsRoadsAndConnectionsIntoALowDescriptorLimit) {
  TempDir tmp;
  velsearch_test::DictionaryFolders dict;
  ASSERT_TRUE(velsearch_test::BuildDictionary(tmp.path(), &dict));
  ScopedEnv locks("ETOVASK_LOCK_DIR", tmp.path());
  rlimit before{};
  ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &before), 0);
  rlimit low = before;
  low.rlim_cur = 64;
  ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &low), 0);
  // It inherits the limit. The clients all come from one address, so that limit is out of the way.
  ServerProcess server({dict.dict, "--port", "0", "--roads", "32", "--per-address", "64"});
  ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &before), 0);
  ASSERT_TRUE(server.started());
  const uint16_t port = AnnouncedPort(server.OutputLine());
  ASSERT_NE(port, 0);
  EXPECT_EQ(server.ErrorLine(),
            "dictserver: --roads 32 lowered to 2 to stay within the descriptor limit\n");
  EXPECT_EQ(server.ErrorLine(),
            "dictserver: at most 24 connections at once, to stay within the descriptor limit\n");

  // More clients than places, each keeping its connection: a newcomer takes the place of the
  // one waiting longest, and that one's next call connects again.
  std::vector<std::unique_ptr<search_rpc::SearchServerClient>> clients;
  for (int i = 0; i < 30; ++i) {
    clients.push_back(std::make_unique<search_rpc::SearchServerClient>());
    ASSERT_TRUE(clients.back()->BindTo("127.0.0.1", port));
  }
  int served = 0;
  for (int round = 0; round < 2; ++round) {
    for (auto& client : clients) {
      TextReply t;
      if (client->RemoteGetRecord(velsearch_test::kMa, &t) == CallResult::kTrue) ++served;
    }
  }
  EXPECT_EQ(served, 60);
  EXPECT_EQ(server.ErrorLine().rfind("dictserver: closed 127.0.0.1:", 0), 0u);
}

// A stop signal under load: clients keep whole-dictionary searches waiting for the one road
// that takes them, and users keep calling; the server still ends at once, and cleanly.
TEST(DictServerProgram, EndsSoonOnSigtermUnderLoad) {
  TempDir tmp;
  velsearch_test::DictionaryFolders dict;
  ASSERT_TRUE(velsearch_test::BuildDictionary(tmp.path(), &dict));
  ScopedEnv locks("ETOVASK_LOCK_DIR", tmp.path());
  ServerProcess server({dict.dict, "--port", "0", "--roads", "2"});
  ASSERT_TRUE(server.started());
  const uint16_t port = AnnouncedPort(server.OutputLine());
  ASSERT_NE(port, 0);
  std::atomic<bool> stop{false};
  std::atomic<int> calls{0};
  std::vector<std::thread> clients;
  for (int i = 0; i < 24; ++i) {
    clients.emplace_back([&, i] {
      search_rpc::SearchServerClient client;
      client.BindTo("127.0.0.1", port);
      while (!stop.load()) {
        TextReply t;
        if (i % 3 == 0) {
          client.RemoteGetRecord(velsearch_test::kMa, &t);
        } else {
          client.RemoteSearchPinYin(u"", 0, 1000000, &t);
        }
        ++calls;
      }
    });
  }
  while (calls.load() < 200) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  int status = 0;
  const bool ended = server.TerminateWithin(std::chrono::seconds(5), &status);
  stop = true;
  for (std::thread& t : clients) t.join();
  ASSERT_TRUE(ended) << "still running 5 s after SIGTERM";
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
}

}  // namespace
