// How the dictionary server shares its roads between heavy callers and a user's small calls,
// over real sockets and threads, with the real engine answering from the fixture dictionary.
//
// On the fixture a whole-dictionary search takes no time, so the handler holds every search
// for more than a page at a gate, as the seconds such a search takes on the full dictionary
// would: while the gate is shut, heavy calls hold their roads (or wait for one), and a user's
// small calls must still be answered, right.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>
#include <pthread.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <ostream>
#include <string>
#include <thread>
#include <utility>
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

// How long a test waits for what the server or its other threads will do: far more than a
// loaded machine running the sanitizers needs, so that only a fault costs it all. The gate's
// own bound is longer still, so that it never opens by itself while a test waits.
constexpr auto kPatience = 60s;
constexpr auto kGateBound = 2 * kPatience;

// A client that waits for its calls as long as the test does (less than the gate's bound, so
// that a call held behind the gate fails rather than being answered once it opens).
search_rpc::ClientOptions Patient() {
  search_rpc::ClientOptions options;
  options.connect_timeout_ms =
      static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(kPatience).count());
  options.call_timeout_ms = options.connect_timeout_ms;
  return options;
}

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
      changed_.wait_for(lock, kGateBound, [&] { return open_; });
      --running_;
    }
    return RoadHandler::RemoteSearchPinYin(reading, start, length, reply);
  }

  // The seam of costly small calls: every Japanese-reading search takes `cost` on its road, as
  // a thousand alternatives do on the full dictionary, however few rows it asks for. Its thread
  // counts as working all that time (see Work), and no other call's thread works at all.
  bool RemoteSearchYinDu(const std::u16string& reading, int32_t start, int32_t length,
                         search_rpc::TextReply* reply) override {
    clockid_t clock{};
    pthread_getcpuclockid(pthread_self(), &clock);
    {
      std::lock_guard<std::mutex> lock(mutex_);
      ++costly_begun_;
      costly_most_ = std::max(costly_most_, ++costly_running_);
      working_.emplace_back(clock, Clock::now());
    }
    std::this_thread::sleep_for(cost_);
    {
      std::lock_guard<std::mutex> lock(mutex_);
      --costly_running_;
      working_.erase(std::find_if(working_.begin(), working_.end(),
                                  [&](const auto& w) { return w.first == clock; }));
    }
    return RoadHandler::RemoteSearchYinDu(reading, start, length, reply);
  }
  // The work of a call's thread, as the server reads it: the time a costly call has slept.
  std::optional<Clock::duration> Work(clockid_t clock) {
    std::lock_guard<std::mutex> lock(mutex_);
    for (const auto& [c, since] : working_) {
      if (c == clock) return Clock::now() - since;
    }
    return Clock::duration::zero();
  }
  // Notes how many costly calls had begun when a record of `watched` was asked for.
  bool RemoteGetRecord(int32_t row, search_rpc::TextReply* reply) override {
    if (row == kWatchedRecord) {
      std::lock_guard<std::mutex> lock(mutex_);
      watched_.push_back(costly_begun_);
    }
    return RoadHandler::RemoteGetRecord(row, reply);
  }
  static constexpr int32_t kWatchedRecord = velsearch_test::kMother;

  void set_cost(std::chrono::milliseconds cost) { cost_ = cost; }
  size_t costly_begun() {
    std::lock_guard<std::mutex> lock(mutex_);
    return costly_begun_;
  }
  // The most costly calls that ran at once since the last ask.
  size_t TakeCostlyMost() {
    std::lock_guard<std::mutex> lock(mutex_);
    return std::exchange(costly_most_, costly_running_);
  }
  // How many costly calls had begun when the watched record was last asked for.
  std::optional<size_t> LastWatched() {
    std::lock_guard<std::mutex> lock(mutex_);
    if (watched_.empty()) return std::nullopt;
    return watched_.back();
  }

  void Open() {
    std::lock_guard<std::mutex> lock(mutex_);
    open_ = true;
    changed_.notify_all();
  }
  // Waits (kPatience at most) until `n` heavy searches are held at the gate.
  bool HoldingAtLeast(size_t n) {
    std::unique_lock<std::mutex> lock(mutex_);
    return changed_.wait_for(lock, kPatience, [&] { return running_ >= n; });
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
  std::chrono::milliseconds cost_{0};
  size_t costly_begun_ = 0, costly_running_ = 0, costly_most_ = 0;
  std::vector<size_t> watched_;
  std::vector<std::pair<clockid_t, Clock::time_point>> working_;
};

// A client from a chosen loopback address, speaking the protocol by hand; by default it asks
// for every pinyin hit at once.
class HeavyCaller {
 public:
  HeavyCaller(uint16_t port, const std::string& from) {
    const int fd = search_rpc::ConnectFromLoopback(from, port);
    if (fd >= 0) connection_ = std::make_unique<search_rpc::Connection>(fd);
  }
  static search_rpc::ProcedureArgs WholeDictionary() {
    search_rpc::ProcedureArgs args;
    args.longs[1] = kWholeDictionary;
    return args;
  }
  // Binds (the first time) and sends the request, reading nothing of the reply.
  bool Ask(uint16_t opnum = search_rpc::kRemoteSearchPinYin,
           const search_rpc::ProcedureArgs& args = WholeDictionary()) {
    std::vector<uint8_t> pdu;
    search_rpc::PduHeader header;
    const auto soon = Clock::now() + kPatience;
    if (!connection_) return false;
    if (!bound_) {
      bound_ = connection_->SendAll(search_rpc::BuildBind(1, search_rpc::kMinMaxFrag,
                                                          search_rpc::kMinMaxFrag,
                                                          search_rpc::kSearchServerUuid, 1, 0),
                                    soon, &error_) &&
               connection_->ReadPdu(soon, &pdu, &header, &error_) &&
               header.type == search_rpc::kPduBindAck;
      if (!bound_) return false;
    }
    return connection_->SendAll(
        search_rpc::BuildRequest(++call_id_, 0, opnum, search_rpc::MarshalRequest(opnum, args),
                                 search_rpc::kMinMaxFrag),
        soon, &error_);
  }
  // Reads the reply: kTrue or kFalse as the server answered, kError when it closed the
  // connection instead.
  CallResult Reply(Clock::duration wait = kPatience) {
    std::vector<uint8_t> stub, pdu;
    search_rpc::PduHeader header;
    search_rpc::ResponsePdu response;
    for (;;) {
      if (!connection_ || !connection_->ReadPdu(Clock::now() + wait, &pdu, &header, &error_) ||
          !search_rpc::ParseResponse(pdu, header, &response)) {
        return CallResult::kError;
      }
      stub.insert(stub.end(), response.stub.begin(), response.stub.end());
      if (header.flags & search_rpc::kPfcLastFrag) break;
    }
    TextReply reply;
    return search_rpc::UnmarshalTextReply(stub, header.little_endian, &reply);
  }
  CallResult Call(uint16_t opnum, const search_rpc::ProcedureArgs& args,
                  Clock::duration wait = kPatience) {
    return Ask(opnum, args) ? Reply(wait) : CallResult::kError;
  }
  // Hangs up, as a client that gave up on its call.
  void Close() { connection_.reset(); }

 private:
  std::unique_ptr<search_rpc::Connection> connection_;
  bool bound_ = false;
  uint32_t call_id_ = 1;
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

class RoadSharingBase : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(velsearch_test::BuildDictionary(tmp_.path(), &dict_));
    local_.Initial(std::u16string(dict_.dict.begin(), dict_.dict.end()));
  }
  void StartServer(size_t roads, search_rpc::ServerOptions options) {
    // As dictserver keeps them: engines for the light roads, and one for each place besides
    // for calls found costly.
    roads_ = std::make_unique<GatedRoads>(
        dict_.dict, search_rpc::RoadScheduler::EnginesFor(roads) + options.max_connections);
    options.roads = roads;
    // The handler's costly calls stand for their work by sleeping: what they take is the work.
    // Their threads' priority is left alone: the test's own threads share the machine.
    options.call_work = [roads = roads_.get()](clockid_t clock) { return roads->Work(clock); };
    options.on_costly = [](pid_t) {};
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
    search_rpc::SearchServerClient kept(Patient());
    kept.BindTo("127.0.0.1", server_->port());
    for (int i = 0; i < 10; ++i) {
      search_rpc::SearchServerClient fresh(Patient());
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

class RoadSharing : public RoadSharingBase, public ::testing::WithParamInterface<SharingCase> {};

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
  // Once the server closes a caller's connection, it has let go of the waiting calls (that
  // comes first), and may be held only by the two at the gate.
  EXPECT_EQ(heavy.back()->Reply(), CallResult::kError);
  roads_->Open();
  stop.join();
  EXPECT_EQ(roads_->begun(), 2u);
}

// A heavy call whose client hangs up while it waits for a road gives its turn back unrun.
TEST_F(RoadSharing, AWaitingCallWhoseClientHungUpNeverRuns) {
  StartServer(4, {});
  HeavyCaller held(server_->port(), "127.0.0.2"), gone(server_->port(), "127.0.0.3");
  ASSERT_TRUE(held.Ask());
  ASSERT_TRUE(roads_->HoldingAtLeast(1));
  ASSERT_TRUE(gone.Ask());
  // Its client leaves; the server notices within its checks (a tenth of a second apart), long
  // before the gate opens, however slowly a loaded machine runs them.
  gone.Close();
  std::this_thread::sleep_for(3s);
  roads_->Open();
  EXPECT_EQ(held.Reply(), CallResult::kTrue);
  server_->Stop();
  EXPECT_EQ(roads_->begun(), 1u);
}

// A call that cannot get the scheduler's memory answers FALSE, with a line in the log; the
// server, the session and the count of what runs stay as they were, and the next call is
// answered.
TEST_F(RoadSharing, ACallWithoutMemoryForItsPlaceInLineAnswersFalseAndTheServerGoesOn) {
  StartServer(2, {});
  velsearch::Document record;
  ASSERT_TRUE(local_.GetRecord(velsearch_test::kMa, &record));
  search_rpc::SearchServerClient kept;
  kept.BindTo("127.0.0.1", server_->port());
  TextReply r;
  ASSERT_EQ(kept.RemoteGetRecord(velsearch_test::kMa, &r), CallResult::kTrue);
  server_->scheduler().FailAllocationsForTest(true);
  EXPECT_EQ(kept.RemoteGetRecord(velsearch_test::kMa, &r), CallResult::kFalse);
  HeavyCaller fresh(server_->port(), "127.0.0.9");
  EXPECT_EQ(fresh.Call(search_rpc::kRemoteSearchPinYin, HeavyCaller::WholeDictionary()),
            CallResult::kFalse);
  EXPECT_EQ(server_->scheduler().running() + server_->scheduler().waiting(), 0u);
  EXPECT_TRUE(Logged("refused a call of 127.0.0.1:"));
  server_->scheduler().FailAllocationsForTest(false);
  ASSERT_EQ(kept.RemoteGetRecord(velsearch_test::kMa, &r), CallResult::kTrue);
  EXPECT_EQ(std::u16string(r.units.begin(), r.units.end() - 1), *record);
  roads_->Open();
  EXPECT_EQ(fresh.Call(search_rpc::kRemoteSearchPinYin, HeavyCaller::WholeDictionary()),
            CallResult::kTrue);
  EXPECT_EQ(roads_->begun(), 1u);
  EXPECT_EQ(server_->scheduler().running() + server_->scheduler().waiting(), 0u);
  server_->Stop();
}

// Costly small calls: pages of a Japanese reading that each hold a road for `cost`, from
// callers that keep their connections or take a fresh one for every call.
struct CostlyCase {
  const char* name;
  size_t roads;
  size_t per_address;  // places one address may hold (the table has 64)
  int callers;         // costly callers...
  int addresses;       // ...from 127.0.0.<2 + i % this>, or from 127.0.0.1 itself when 0
  bool fresh;          // a fresh connection for every call
  int cost_ms;
  // Each caller makes two record calls first, then a costly call and a record in turn (on a
  // fresh connection, a costly call and two records), as a caller that would pass for a light
  // one; else costly calls only.
  bool interleaved = false;
  // Why the case is not run yet: what it asks of the server is still to be built.
  const char* not_yet = nullptr;
};

void PrintTo(const CostlyCase& c, std::ostream* os) { *os << c.name; }

class CostlySharing : public RoadSharingBase, public ::testing::WithParamInterface<CostlyCase> {};

TEST_P(CostlySharing, ALightCallerKeepsItsShareAndAnotherAddressIsServedInOneCostlyCallsTime) {
  const CostlyCase& c = GetParam();
  if (c.not_yet) GTEST_SKIP() << c.not_yet;
  search_rpc::ServerOptions options;
  options.max_connections_per_address = c.per_address;
  StartServer(c.roads, options);
  roads_->set_cost(std::chrono::milliseconds(c.cost_ms));
  const auto costly_calls = std::chrono::milliseconds(c.cost_ms);

  // The light caller (a user's main program, kept) and another user's address are known first.
  search_rpc::SearchServerClient light(Patient());
  light.BindTo("127.0.0.1", server_->port());
  TextReply text;
  const std::string other = "127.0.0.250";
  search_rpc::ProcedureArgs watched;
  watched.longs[0] = GatedRoads::kWatchedRecord;
  for (int i = 0; i < 2; ++i) {
    ASSERT_EQ(light.RemoteGetRecord(velsearch_test::kMa, &text), CallResult::kTrue);
    ASSERT_EQ(HeavyCaller(server_->port(), other).Call(search_rpc::kRemoteGetRecord, watched),
              CallResult::kTrue);
  }

  std::atomic<bool> stop{false};
  // While set, the callers make no new calls: the light caller's quiet rate is measured then,
  // in turn with its rate under attack, so that both see the machine as busy as it is.
  std::atomic<bool> paused{false};
  std::vector<std::thread> callers;
  for (int i = 0; i < c.callers; ++i) {
    const std::string from =
        c.addresses == 0 ? "127.0.0.1" : "127.0.0." + std::to_string(2 + i % c.addresses);
    callers.emplace_back([&, from] {
      // The attackers' own client threads yield the processors to the light caller's, so that
      // what is measured is how the server shares its roads, not how this process's threads
      // share a busy machine.
      setpriority(PRIO_PROCESS, static_cast<id_t>(gettid()), 19);
      search_rpc::ProcedureArgs args;
      args.text = u"ウ";
      args.longs[1] = 3;
      search_rpc::ProcedureArgs record;
      record.longs[0] = velsearch_test::kMa;
      std::unique_ptr<HeavyCaller> caller;
      // What it calls, in turn: kept, two records and then a costly call and a record; fresh,
      // a costly call and two records on each connection.
      const std::vector<bool> kept_turns = {false, false, true, false, true, false, true, false};
      const std::vector<bool> fresh_turns = {true, false, false};
      const std::vector<bool>& turns = c.fresh ? fresh_turns : kept_turns;
      size_t turn = 0;
      while (!stop.load()) {
        if (paused.load()) {
          std::this_thread::sleep_for(1ms);
          continue;
        }
        bool costly = true;
        if (c.interleaved) {
          costly = turns[turn];
          turn = turn + 1 < turns.size() ? turn + 1 : (c.fresh ? 0 : 2);
        }
        if (!caller || (c.fresh && (!c.interleaved || turn == 1))) {
          caller = std::make_unique<HeavyCaller>(server_->port(), from);
        }
        // Turned away, closed to make room or refused: it calls again, as an attacker would.
        const CallResult result =
            costly ? caller->Call(search_rpc::kRemoteSearchYinDu, args, 15s)
                   : caller->Call(search_rpc::kRemoteGetRecord, record, 15s);
        if (result == CallResult::kError) {
          caller.reset();
          std::this_thread::sleep_for(10ms);
        }
      }
    });
  }
  // Settled (or a minute has passed): the costly callers' first pages have run, and their
  // costs are known.
  const size_t known = static_cast<size_t>(std::max(c.addresses, 1)) + 4;
  for (auto until = Clock::now() + 60s; Clock::now() < until;) {
    roads_->TakeCostlyMost();
    std::this_thread::sleep_for(costly_calls);
    if (roads_->costly_begun() >= known) {
      break;
    }
  }
  roads_->TakeCostlyMost();

  // While costly calls go on, the light caller calls as fast as it is answered, and the other
  // address asks for a record on a fresh connection now and then.
  const size_t costly_before = roads_->costly_begun();
  size_t light_calls = 0, quiet_calls = 0;
  int light_errors = 0;
  size_t most_waited = 0, most_light = 0;
  for (int round = 0; round < 4; ++round) {
    // Counted from when its session is under way and its call sent: how soon the place was
    // had is not the roads' business.
    HeavyCaller caller(server_->port(), other);
    const bool asked = caller.Ask(search_rpc::kRemoteGetRecord, watched);
    EXPECT_TRUE(asked) << c.name;
    const size_t before = roads_->costly_begun();
    EXPECT_EQ(asked ? caller.Reply() : CallResult::kError, CallResult::kTrue) << c.name;
    const std::optional<size_t> at = roads_->LastWatched();
    if (at) most_waited = std::max(most_waited, *at - std::min(*at, before));
    const auto until = Clock::now() + 2 * costly_calls;
    while (Clock::now() < until) {
      if (light.RemoteGetRecord(velsearch_test::kMa, &text) != CallResult::kTrue) ++light_errors;
      ++light_calls;
      most_light = std::max(most_light, server_->scheduler().running_light());
    }
    // The same time with the callers paused, once the calls they have under way are done.
    paused = true;
    std::this_thread::sleep_for(2 * costly_calls);
    for (const auto quiet_until = Clock::now() + 2 * costly_calls; Clock::now() < quiet_until;
         ++quiet_calls) {
      if (light.RemoteGetRecord(velsearch_test::kMa, &text) != CallResult::kTrue) ++light_errors;
    }
    paused = false;
  }
  const size_t costly_during = roads_->costly_begun() - costly_before;
  stop = true;
  paused = false;
  server_->Stop();
  for (std::thread& t : callers) t.join();

  // The other address's record started before more costly calls than there are roads began:
  // it waited for one costly call at most, however many callers stand in line.
  EXPECT_LE(most_waited, c.roads) << c.name;
  // Light calls never took more than the light roads, costly ones running on beside them.
  EXPECT_LE(most_light, c.roads) << c.name;
  // The light caller was answered every time it asked.
  EXPECT_EQ(light_errors, 0) << c.name;
  if (HasFailure()) {
    std::lock_guard<std::mutex> lock(log_mutex_);
    for (size_t i = 0; i < log_.size() && i < 30; ++i) std::printf("log: %s\n", log_[i].c_str());
  }
  // The light caller kept a quarter of its quiet calls (an eighth beside 200 callers, whose
  // client threads share the test's processors with it): a road each time it asked, never one
  // behind a costly call.
  const size_t share = c.addresses >= 200 ? 8 : 4;
  EXPECT_GE(share * light_calls, quiet_calls)
      << c.name << ": " << light_calls << " calls against " << quiet_calls << " on a quiet server, "
      << costly_during << " costly calls";
}

INSTANTIATE_TEST_SUITE_P(
    Cases, CostlySharing,
    ::testing::Values(
        CostlyCase{"OneAddressKept", 8, 16, 8, 1, false, 200},
        CostlyCase{"FourAddressesKept", 8, 16, 64, 4, false, 200},
        CostlyCase{"FourAddressesFresh", 8, 16, 64, 4, true, 200},
        CostlyCase{"ManyAddressesFresh", 8, 16, 200, 200, true, 100},
        CostlyCase{"BehindTheLightCallersOwnAddress", 8, 32, 8, 0, false, 200},
        CostlyCase{"OneAddressCheapAndCostlyInTurn", 8, 16, 8, 1, false, 200, true},
        CostlyCase{"FourAddressesCheapAndCostlyInTurn", 8, 16, 64, 4, false, 200, true},
        CostlyCase{"FourAddressesFreshCostlyThenTwoCheap", 8, 16, 64, 4, true, 200, true},
        // 200 kept connections, each putting a costly call through its quantum in turn, fill
        // every place with calls found costly that run on at the lowest priority; none may give
        // way, and the light caller's session is at times closed for a newcomer. Until a call
        // found costly can give its engine and place back (checkpoints in the engine's loops),
        // the case is kept here and not run.
        CostlyCase{"ManyAddressesCheapAndCostlyInTurn", 8, 16, 200, 200, false, 100, true,
                   "a call found costly cannot give its place back yet"},
        CostlyCase{"BehindTheLightCallersOwnAddressInTurn", 8, 32, 16, 0, false, 200, true}),
    [](const ::testing::TestParamInfo<CostlyCase>& info) { return info.param.name; });

// Idle places give way first, whatever address either comes from: one-place addresses that hold
// a connection and do nothing with it (bound and silent, or sending their bind a byte at a
// time) against a light address holding several places. Every place idle for a while (here:
// at once) is taken before any that is calling; the light address's newcomers get their calls
// answered.
struct IdleCase {
  const char* name;
  int idle;          // one-place addresses, from 127.0.0.<20 + i>
  bool slowloris;    // they send half a bind and no more, else a whole bind and nothing after
  int users_places;  // the light address's kept connections
};

void PrintTo(const IdleCase& c, std::ostream* os) { *os << c.name; }

class IdlePlaces : public RoadSharingBase, public ::testing::WithParamInterface<IdleCase> {};

TEST_P(IdlePlaces, GiveWayToANewcomerOfAnyAddressFirst) {
  const IdleCase& c = GetParam();
  search_rpc::ServerOptions options;
  options.max_connections = static_cast<size_t>(c.idle + c.users_places);
  options.idle_place_ms = 0;  // every session waiting for its client is idle
  options.newcomer_wait_ms = 60000;  // none is turned away for want of time
  StartServer(2, options);
  std::vector<int> held;
  const std::vector<uint8_t> bind = search_rpc::BuildBind(
      1, search_rpc::kMinMaxFrag, search_rpc::kMinMaxFrag, search_rpc::kSearchServerUuid, 1, 0);
  for (int i = 0; i < c.idle; ++i) {
    const int fd = search_rpc::ConnectFromLoopback("127.0.0." + std::to_string(20 + i),
                                                   server_->port());
    ASSERT_GE(fd, 0);
    const size_t bytes = c.slowloris ? bind.size() / 2 : bind.size();
    ASSERT_EQ(send(fd, bind.data(), bytes, MSG_NOSIGNAL), static_cast<ssize_t>(bytes));
    if (!c.slowloris) {
      uint8_t ack[512];
      ASSERT_GT(recv(fd, ack, sizeof ack, 0), 0);
    }
    held.push_back(fd);
  }
  // The light address's kept connections, each with a call answered: the table is full.
  std::vector<std::unique_ptr<search_rpc::SearchServerClient>> users;
  TextReply t;
  for (int i = 0; i < c.users_places; ++i) {
    users.push_back(std::make_unique<search_rpc::SearchServerClient>());
    users.back()->BindTo("127.0.0.1", server_->port());
    ASSERT_EQ(users.back()->RemoteGetRecord(velsearch_test::kMa, &t), CallResult::kTrue)
        << c.name;
  }
  // Newcomers of the light address, and of a new one, each take an idle place.
  for (int i = 0; i < 3; ++i) {
    for (const char* from : {"127.0.0.1", "127.0.0.9"}) {
      HeavyCaller newcomer(server_->port(), from);
      search_rpc::ProcedureArgs args;
      args.longs[0] = velsearch_test::kMa;
      EXPECT_EQ(newcomer.Call(search_rpc::kRemoteGetRecord, args), CallResult::kTrue)
          << c.name << " " << from;
    }
  }
  EXPECT_TRUE(Logged("(between calls for ")) << c.name;
  EXPECT_FALSE(Logged("closed 127.0.0.1:")) << c.name << ": a calling place was taken";
  for (int fd : held) close(fd);
  server_->Stop();
}

INSTANTIATE_TEST_SUITE_P(
    Cases, IdlePlaces,
    ::testing::Values(IdleCase{"BoundAndSilentAgainstTwoPlaces", 14, false, 2},
                      IdleCase{"BoundAndSilentAgainstEightPlaces", 8, false, 8},
                      IdleCase{"SlowlorisAgainstFifteenPlaces", 15, true, 15}),
    [](const ::testing::TestParamInfo<IdleCase>& info) { return info.param.name; });

}  // namespace
