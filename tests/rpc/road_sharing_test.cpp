// How the dictionary server shares its roads between heavy callers and a user's small calls,
// over real sockets and threads, with the real engine answering from the fixture dictionary.
//
// On the fixture a whole-dictionary search takes no time, so the handler holds every search
// for more than a page at a gate, as the seconds such a search takes on the full dictionary
// would: while the gate is shut, heavy calls hold their roads (or wait for one), and a user's
// small calls must still be answered, right.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "search/local_road.h"
#include "search/rpc/connection.h"
#include "search/rpc/pdu.h"
#include "search/rpc/rpc_client.h"
#include "search/rpc/rpc_server.h"
#include "search/rpc/stubs.h"
#include "tests/rpc/loopback_socket.h"
#include "tests/search/dictionary_fixture.h"
#include "tests/search/temp_dir.h"
#include "tools/dictserver/road_handler.h"

namespace {

using namespace std::chrono_literals;
using search_rpc::CallResult;
using search_rpc::Clock;
using search_rpc::TextReply;
using velsearch_test::ScopedEnv;
using velsearch_test::TempDir;

constexpr int32_t kWholeDictionary = 1000000;

// The engine's roads over the fixture, with a gate before every pinyin search for more than
// a page; counts how many such searches have begun and how many run at once at most.
class GatedRoads : public dictserver::RoadHandler {
 public:
  GatedRoads(const std::string& dict, size_t roads)
      : RoadHandler(
            [dict]() -> std::unique_ptr<velsearch::SearchRoad> {
              auto road = std::make_unique<velsearch::LocalRoad>();
              road->Initial(std::u16string(dict.begin(), dict.end()));
              return road;
            },
            roads) {}

  bool RemoteSearchPinYin(const std::u16string& reading, int32_t start, int32_t length,
                          search_rpc::TextReply* reply) override {
    if (length > 3) {
      std::unique_lock<std::mutex> lock(mutex_);
      ++begun_;
      most_ = std::max(most_, ++running_);
      changed_.notify_all();
      // Bounded, so that a fault cannot hang the suite.
      changed_.wait_for(lock, 30s, [&] { return open_; });
      --running_;
    }
    return RoadHandler::RemoteSearchPinYin(reading, start, length, reply);
  }

  void Open() {
    std::lock_guard<std::mutex> lock(mutex_);
    open_ = true;
    changed_.notify_all();
  }
  // Waits (a few seconds at most) until `n` heavy searches are held at the gate.
  bool HoldingAtLeast(size_t n) {
    std::unique_lock<std::mutex> lock(mutex_);
    return changed_.wait_for(lock, 5s, [&] { return running_ >= n; });
  }
  size_t begun() {
    std::lock_guard<std::mutex> lock(mutex_);
    return begun_;
  }
  size_t most() {
    std::lock_guard<std::mutex> lock(mutex_);
    return most_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  bool open_ = false;
  size_t running_ = 0, most_ = 0, begun_ = 0;
};

// A client from a chosen loopback address that asks for every pinyin hit at once.
class HeavyCaller {
 public:
  HeavyCaller(uint16_t port, const std::string& from) {
    const int fd = search_rpc::ConnectFromLoopback(from, port);
    if (fd >= 0) connection_ = std::make_unique<search_rpc::Connection>(fd);
  }
  // Binds and sends the request, reading nothing of the reply.
  bool Ask() {
    std::vector<uint8_t> pdu;
    search_rpc::PduHeader header;
    search_rpc::ProcedureArgs args;
    args.longs[1] = kWholeDictionary;
    const auto soon = Clock::now() + 3s;
    return connection_ &&
           connection_->SendAll(search_rpc::BuildBind(1, search_rpc::kMinMaxFrag,
                                                      search_rpc::kMinMaxFrag,
                                                      search_rpc::kSearchServerUuid, 1, 0),
                                soon, &error_) &&
           connection_->ReadPdu(soon, &pdu, &header, &error_) &&
           header.type == search_rpc::kPduBindAck &&
           connection_->SendAll(
               search_rpc::BuildRequest(2, 0, search_rpc::kRemoteSearchPinYin,
                                        search_rpc::MarshalRequest(
                                            search_rpc::kRemoteSearchPinYin, args),
                                        search_rpc::kMinMaxFrag),
               soon, &error_);
  }
  // Reads the reply: kTrue or kFalse as the server answered, kError when it closed the
  // connection instead.
  CallResult Reply() {
    std::vector<uint8_t> stub, pdu;
    search_rpc::PduHeader header;
    search_rpc::ResponsePdu response;
    for (;;) {
      if (!connection_ || !connection_->ReadPdu(Clock::now() + 5s, &pdu, &header, &error_) ||
          !search_rpc::ParseResponse(pdu, header, &response)) {
        return CallResult::kError;
      }
      stub.insert(stub.end(), response.stub.begin(), response.stub.end());
      if (header.flags & search_rpc::kPfcLastFrag) break;
    }
    TextReply reply;
    return search_rpc::UnmarshalTextReply(stub, header.little_endian, &reply);
  }

 private:
  std::unique_ptr<search_rpc::Connection> connection_;
  std::string error_;
};

struct SharingCase {
  const char* name;
  size_t roads;
  size_t places;       // the connection table
  size_t per_address;  // places one address may hold
  int heavy;           // heavy callers...
  int addresses;       // ...from 127.0.0.<2 + i % this>, or from 127.0.0.1 itself when 0
  size_t held;         // heavy searches the gate holds at once: a quarter of the roads, one an address
  bool read;           // the heavy callers read their replies once the gate opens
  bool room_made;      // places were taken from heavy calls waiting for a road
};

void PrintTo(const SharingCase& c, std::ostream* os) { *os << c.name; }

class RoadSharing : public ::testing::TestWithParam<SharingCase> {
 protected:
  void SetUp() override {
    ASSERT_TRUE(velsearch_test::BuildDictionary(tmp_.path(), &dict_));
    local_.Initial(std::u16string(dict_.dict.begin(), dict_.dict.end()));
  }
  void StartServer(size_t roads, search_rpc::ServerOptions options) {
    roads_ = std::make_unique<GatedRoads>(dict_.dict, roads);
    options.roads = roads;
    options.log = [this](const std::string& line) {
      std::lock_guard<std::mutex> lock(log_mutex_);
      log_.push_back(line);
    };
    server_ = std::make_unique<search_rpc::RpcServer>(roads_.get(), options);
    std::string error;
    ASSERT_TRUE(server_->Listen("127.0.0.1", 0, &error)) << error;
    server_->Start();
  }
  // A user's small calls from 127.0.0.1, on a fresh connection each (as the main program
  // after a restart) and on a kept one: every answer right.
  void ExpectTheUserServed(const char* name) {
    velsearch::Document record, page;
    ASSERT_TRUE(local_.GetRecord(velsearch_test::kMa, &record));
    ASSERT_TRUE(local_.SearchPinYin(u"ma3", 0, 3, &page));
    search_rpc::SearchServerClient kept;
    kept.BindTo("127.0.0.1", server_->port());
    for (int i = 0; i < 10; ++i) {
      search_rpc::SearchServerClient fresh;
      fresh.BindTo("127.0.0.1", server_->port());
      for (auto* client : {&fresh, &kept}) {
        TextReply r, p;
        ASSERT_EQ(client->RemoteGetRecord(velsearch_test::kMa, &r), CallResult::kTrue)
            << name << ": " << client->last_error();
        EXPECT_EQ(std::u16string(r.units.begin(), r.units.end() - 1), *record) << name;
        ASSERT_EQ(client->RemoteSearchPinYin(u"ma3", 0, 3, &p), CallResult::kTrue)
            << name << ": " << client->last_error();
        EXPECT_EQ(std::u16string(p.units.begin(), p.units.end() - 1), *page) << name;
      }
    }
  }
  bool Logged(const std::string& part) {
    std::lock_guard<std::mutex> lock(log_mutex_);
    return std::any_of(log_.begin(), log_.end(),
                       [&](const std::string& line) { return line.find(part) != std::string::npos; });
  }

  TempDir tmp_;
  velsearch_test::DictionaryFolders dict_;
  ScopedEnv drive_{"ETOVASK_DISC_ROOTS", tmp_.path() + "/empty-drive"};
  velsearch::LocalRoad local_;
  std::unique_ptr<GatedRoads> roads_;
  std::unique_ptr<search_rpc::RpcServer> server_;
  std::mutex log_mutex_;
  std::vector<std::string> log_;
};

TEST_P(RoadSharing, AUsersSmallCallsAreAnsweredWhileHeavyCallsHoldTheirRoads) {
  const SharingCase& c = GetParam();
  search_rpc::ServerOptions options;
  options.max_connections = c.places;
  options.max_connections_per_address = c.per_address;
  options.heavy_wait_ms = 60000;  // none gives up while the gate is shut
  StartServer(c.roads, options);

  std::vector<std::unique_ptr<HeavyCaller>> heavy;
  for (int i = 0; i < c.heavy; ++i) {
    const std::string from =
        c.addresses == 0 ? "127.0.0.1" : "127.0.0." + std::to_string(2 + i % c.addresses);
    heavy.push_back(std::make_unique<HeavyCaller>(server_->port(), from));
    ASSERT_TRUE(heavy.back()->Ask()) << c.name << " " << i;
  }
  ASSERT_TRUE(roads_->HoldingAtLeast(c.held)) << c.name;
  std::this_thread::sleep_for(50ms);  // the others are in line

  ExpectTheUserServed(c.name);
  EXPECT_EQ(roads_->most(), c.held) << c.name << ": heavy searches at once";
  EXPECT_EQ(Logged("(its call waiting for a road for "), c.room_made) << c.name;

  roads_->Open();
  if (c.read) {
    // Those that kept their places get their whole replies; none is refused.
    int answered = 0;
    for (auto& caller : heavy) {
      const CallResult result = caller->Reply();
      EXPECT_NE(result, CallResult::kFalse) << c.name;
      if (result == CallResult::kTrue) ++answered;
    }
    EXPECT_GE(answered, static_cast<int>(c.held)) << c.name;
  }
  server_->Stop();
}

INSTANTIATE_TEST_SUITE_P(
    Cases, RoadSharing,
    ::testing::Values(
        SharingCase{"HeavyCallersFromSeveralAddresses", 8, 64, 16, 12, 3, 2, true, false},
        SharingCase{"OneAddressHeavyCallsRunOneAtATime", 8, 64, 16, 6, 1, 1, true, false},
        SharingCase{"StalledHeavyCallersFillingTheTable", 8, 8, 4, 8, 2, 2, false, true},
        SharingCase{"ManyAddressesOverflowingTheTable", 8, 16, 16, 24, 24, 2, false, true},
        SharingCase{"TheUsersAddressAtItsCapWithHeavyCalls", 4, 64, 4, 4, 0, 1, true, true}),
    [](const ::testing::TestParamInfo<SharingCase>& info) { return info.param.name; });

// A heavy call that finds no road within its wait answers FALSE, and the operator is told
// whose call it was; the session serves on.
TEST_F(RoadSharing, AHeavyCallWithoutARoadInItsWaitAnswersFalse) {
  search_rpc::ServerOptions options;
  options.heavy_wait_ms = 300;
  StartServer(2, options);
  HeavyCaller held(server_->port(), "127.0.0.2"), refused(server_->port(), "127.0.0.3");
  ASSERT_TRUE(held.Ask());
  ASSERT_TRUE(roads_->HoldingAtLeast(1));
  ASSERT_TRUE(refused.Ask());
  EXPECT_EQ(refused.Reply(), CallResult::kFalse);
  EXPECT_TRUE(Logged("refused a call for more than a page of rows to 127.0.0.3:"));
  ExpectTheUserServed("with the heavy road taken");
  roads_->Open();
  EXPECT_EQ(held.Reply(), CallResult::kTrue);
  EXPECT_EQ(roads_->begun(), 1u);
  server_->Stop();
}

// A stopping server runs none of the calls still waiting for a road: it ends with the work
// under way, however many wait.
TEST_F(RoadSharing, StopRunsNoCallStillWaitingForARoad) {
  search_rpc::ServerOptions options;
  options.heavy_wait_ms = 60000;
  StartServer(8, options);
  std::vector<std::unique_ptr<HeavyCaller>> heavy;
  for (int i = 0; i < 16; ++i) {
    heavy.push_back(
        std::make_unique<HeavyCaller>(server_->port(), "127.0.0." + std::to_string(2 + i % 4)));
    ASSERT_TRUE(heavy.back()->Ask());
  }
  ASSERT_TRUE(roads_->HoldingAtLeast(2));
  std::thread stop([&] { server_->Stop(); });
  std::this_thread::sleep_for(100ms);
  roads_->Open();
  stop.join();
  EXPECT_EQ(roads_->begun(), 2u);
}

}  // namespace
