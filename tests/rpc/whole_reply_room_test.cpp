// Searches for every hit reuse the room of earlier large documents and replies (the spare
// room), on the local road and through the dictionary server: each answer must still be
// exactly the one a road with nothing kept gives, whatever longer or other text the reused room
// held before; and the room goes back to the system once the calls stop.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "platform/spare_room.h"
#include "search/local_road.h"
#include "search/rpc/rpc_client.h"
#include "search/rpc/rpc_server.h"
#include "tests/search/dictionary_fixture.h"
#include "tests/search/temp_dir.h"
#include "tools/dictserver/road_handler.h"

namespace {

using search_rpc::CallResult;
using search_rpc::TextReply;
using velsearch::Document;
using velsearch_test::ScopedEnv;
using velsearch_test::TempDir;

// Enough filler heads that a search for all of them writes megabytes, and one from row 400 on
// still more than a mebibyte.
constexpr int kFillers = 1200;

struct Search {
  int32_t start, length;
};
// Large, a shorter large one, a page, and the large ones again in the other order: every
// large answer after the first lands in room that held another text.
constexpr Search kSearches[] = {{0, 1000000}, {400, 1000000}, {0, 3}, {400, 1000000}, {0, 1000000}};

// The spare room's clock, held still while the searches run, so that what they keep is still
// there for the next one however slowly the machine runs; the test moves it on.
std::atomic<int64_t> g_now_ns{0};
int64_t HeldNow() { return g_now_ns.load(); }

class WholeReplyRoom : public ::testing::Test {
 protected:
  void SetUp() override {
    g_now_ns = std::chrono::duration_cast<std::chrono::nanoseconds>(
                   std::chrono::steady_clock::now().time_since_epoch())
                   .count();
    platform::SpareRoom::SetClockForTesting(&HeldNow);
    ASSERT_TRUE(velsearch_test::BuildDictionary(tmp_.path(), &dict_, kFillers));
    folder_ = std::u16string(dict_.dict.begin(), dict_.dict.end());
    // What a road answers with nothing kept: a road of its own for each search.
    for (const Search& s : kSearches) {
      platform::SpareRoom::FreeAll();
      velsearch::LocalRoad fresh;
      fresh.Initial(folder_);
      Document doc;
      ASSERT_TRUE(fresh.SearchPinYin(u"zz1", s.start, s.length, &doc));
      ASSERT_TRUE(doc.has_value());
      expected_.push_back(*doc);
    }
    platform::SpareRoom::FreeAll();
    ASSERT_GT(expected_[0].size() * 2, 2 * platform::SpareRoom::kLargeBytes);
    ASSERT_GT(expected_[1].size() * 2, platform::SpareRoom::kLargeBytes);
    ASSERT_LT(expected_[1].size(), expected_[0].size());
  }
  void TearDown() override {
    platform::SpareRoom::SetClockForTesting(nullptr);
    platform::SpareRoom::FreeAll();
  }

  TempDir tmp_;
  velsearch_test::DictionaryFolders dict_;
  ScopedEnv drive_{"ETOVASK_DISC_ROOTS", tmp_.path() + "/empty-drive"};
  std::u16string folder_;
  std::vector<std::u16string> expected_;
};

TEST_F(WholeReplyRoom, ReusedRoomNeverShowsAnEarlierAnswer) {
  velsearch::LocalRoad local;
  local.Initial(folder_);
  velsearch::LocalRoad served;
  served.Initial(folder_);
  dictserver::RoadHandler handler(&served);
  search_rpc::RpcServer server(&handler);
  std::string error;
  ASSERT_TRUE(server.Listen("127.0.0.1", 0, &error)) << error;
  server.Start();
  // Large replies under the sanitizers on a loaded machine: as long as the test may take.
  search_rpc::ClientOptions patient;
  patient.connect_timeout_ms = 60000;
  patient.call_timeout_ms = 120000;
  search_rpc::SearchServerClient client(patient);
  ASSERT_TRUE(client.BindTo("127.0.0.1", server.port()));

  for (size_t i = 0; i < std::size(kSearches); ++i) {
    const Search& s = kSearches[i];
    Document doc;
    ASSERT_TRUE(local.SearchPinYin(u"zz1", s.start, s.length, &doc)) << i;
    ASSERT_TRUE(doc.has_value()) << i;
    EXPECT_TRUE(*doc == expected_[i]) << "local road, search " << i << ": " << doc->size()
                                      << " units against " << expected_[i].size();
    TextReply reply;
    ASSERT_EQ(client.RemoteSearchPinYin(u"zz1", s.start, s.length, &reply), CallResult::kTrue)
        << i << ": " << client.last_error();
    std::u16string want = expected_[i];
    want.push_back(u'\0');
    EXPECT_TRUE(std::u16string(reply.units.begin(), reply.units.end()) == want)
        << "server, search " << i << ": " << reply.units.size() << " units against " << want.size();
  }
  EXPECT_GT(platform::SpareRoom::KeptBytes(), 0u) << "the large answers' room is kept";
  server.Stop();

  // Nobody calls now: once its time is up, the kept room goes back by itself (the room's
  // thread wakes at least once in its keep time of real time; the bound is against a hang).
  g_now_ns += platform::SpareRoom::kKeepNs;
  const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(120);
  while (platform::SpareRoom::KeptBytes() > 0 && std::chrono::steady_clock::now() < limit) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  EXPECT_EQ(platform::SpareRoom::KeptBytes(), 0u);
}

}  // namespace
