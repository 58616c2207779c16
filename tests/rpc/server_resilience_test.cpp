// The server keeps its word to a client in the corners: a client that shuts down its sending
// side once its request is out still gets its reply; a heavy call that finds no road is refused
// in time for the client to read the FALSE; memory running out at a chosen place fails one call
// (or one session, or one newcomer) and the server serves on, saying so in one line.
#include <gtest/gtest.h>

#include <poll.h>
#include <sys/socket.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "platform/allocation_seam.h"
#include "search/rpc/connection.h"
#include "search/rpc/pdu.h"
#include "search/rpc/rpc_client.h"
#include "search/rpc/rpc_server.h"
#include "search/rpc/stubs.h"
#include "tests/rpc/loopback_socket.h"

namespace search_rpc {
namespace {

using namespace std::chrono_literals;
using platform::AllocationSite;

// Bounds on waits for what must happen: generous, since nothing here is timed.
constexpr auto kLong = 30s;

// Records answer "record N". A search for more than a page of rows (a heavy call) answers "rows"
// and counts its runs; the reading kHold waits until Release() and is not counted.
class HeldHandler : public SearchServerHandler {
 public:
  static constexpr const char16_t* kHold = u"hold";

  bool RemoteGetRecord(int32_t row, TextReply* reply) override {
    Fill("record " + std::to_string(row), reply);
    return true;
  }
  bool RemoteSearchPinYin(const std::u16string& reading, int32_t, int32_t,
                          TextReply* reply) override {
    if (reading == kHold) {
      std::unique_lock<std::mutex> lock(mutex_);
      holding_ = true;
      changed_.notify_all();
      changed_.wait_for(lock, kLong, [&] { return released_; });
    } else {
      searches_.fetch_add(1);
    }
    Fill("rows", reply);
    return true;
  }

  bool WaitUntilHolding() {
    std::unique_lock<std::mutex> lock(mutex_);
    return changed_.wait_for(lock, kLong, [&] { return holding_; });
  }
  void Release() {
    std::lock_guard<std::mutex> lock(mutex_);
    released_ = true;
    changed_.notify_all();
  }
  int searches() const { return searches_.load(); }

 private:
  static void Fill(const std::string& text, TextReply* reply) {
    reply->present = true;
    reply->units.assign(text.begin(), text.end());
    reply->units.push_back(u'\0');
  }

  std::mutex mutex_;
  std::condition_variable changed_;
  bool holding_ = false;
  bool released_ = false;
  std::atomic<int> searches_{0};
};

std::string Text(const TextReply& reply) {
  return reply.units.empty() ? std::string()
                             : std::string(reply.units.begin(), reply.units.end() - 1);
}

// A client speaking the protocol by hand over a real socket, from a chosen loopback address, so
// that a test can half-close it, send before its bind is answered, or look at what came.
class RawClient {
 public:
  RawClient(uint16_t port, const std::string& from = "127.0.0.1") {
    uint16_t local_port = 0;
    const int fd = ConnectFromLoopback(from, port, 0, &local_port);
    if (fd >= 0) connection_ = std::make_unique<Connection>(fd);
    name_ = from + ":" + std::to_string(local_port);
  }
  bool SendBind() {
    return connection_ &&
           connection_->SendAll(BuildBind(1, kMinMaxFrag, kMinMaxFrag, kSearchServerUuid, 1, 0),
                                Clock::now() + kLong, &error_);
  }
  bool ReadBindAck() {
    std::vector<uint8_t> pdu;
    PduHeader header;
    return connection_ && connection_->ReadPdu(Clock::now() + kLong, &pdu, &header, &error_) &&
           header.type == kPduBindAck;
  }
  bool Bind() { return SendBind() && ReadBindAck(); }
  // A record, or more than a page of pinyin rows (a heavy call).
  bool AskRecord(int32_t row) {
    ProcedureArgs args;
    args.longs[0] = row;
    return Ask(kRemoteGetRecord, args);
  }
  bool AskRows(const std::u16string& reading = u"a") {
    ProcedureArgs args;
    args.text = reading;
    args.longs[1] = 1000;
    return Ask(kRemoteSearchPinYin, args);
  }
  // The reply to the call asked; kError when the connection ended (or a fault came) instead.
  CallResult Reply(TextReply* reply) {
    std::vector<uint8_t> pdu;
    PduHeader header;
    ResponsePdu response;
    if (!connection_ || !connection_->ReadPdu(Clock::now() + kLong, &pdu, &header, &error_) ||
        !ParseResponse(pdu, header, &response) || !(header.flags & kPfcLastFrag)) {
      return CallResult::kError;
    }
    return UnmarshalTextReply(response.stub, header.little_endian, reply);
  }
  CallResult Record(int32_t row, std::string* text) {
    TextReply reply;
    const CallResult result = AskRecord(row) ? Reply(&reply) : CallResult::kError;
    *text = Text(reply);
    return result;
  }
  // Shuts down the sending side only: the client still reads.
  void HalfClose() { shutdown(connection_->fd(), SHUT_WR); }
  // Whether the server has sent something (waits up to `wait` for it).
  bool SomethingCame(std::chrono::milliseconds wait) {
    pollfd p{connection_->fd(), POLLIN, 0};
    return poll(&p, 1, static_cast<int>(wait.count())) > 0;
  }
  const std::string& name() const { return name_; }

 private:
  bool Ask(uint16_t opnum, const ProcedureArgs& args) {
    return connection_ &&
           connection_->SendAll(
               BuildRequest(++call_id_, 0, opnum, MarshalRequest(opnum, args), kMinMaxFrag),
               Clock::now() + kLong, &error_);
  }

  std::unique_ptr<Connection> connection_;
  std::string name_;
  std::string error_;
  uint32_t call_id_ = 1;
};

// What the server logged, safe to read while it logs.
class LogLines {
 public:
  std::function<void(const std::string&)> Sink() {
    return [this](const std::string& line) {
      std::lock_guard<std::mutex> lock(mutex_);
      lines_.push_back(line);
    };
  }
  // The lines that start with prefix, once there is one (or the wait is over).
  std::vector<std::string> StartingWith(const std::string& prefix) {
    const auto until = Clock::now() + kLong;
    for (;;) {
      std::vector<std::string> found = Now(prefix);
      if (!found.empty() || Clock::now() > until) return found;
      std::this_thread::sleep_for(5ms);
    }
  }
  // The lines that start with prefix so far.
  std::vector<std::string> Now(const std::string& prefix) {
    std::lock_guard<std::mutex> lock(mutex_);
    std::vector<std::string> found;
    for (const std::string& line : lines_) {
      if (line.rfind(prefix, 0) == 0) found.push_back(line);
    }
    return found;
  }

 private:
  std::mutex mutex_;
  std::vector<std::string> lines_;
};

// A clock the test moves by hand, counting how often it was read.
class HandClock {
 public:
  Clock::time_point Now() {
    reads_.fetch_add(1);
    return Clock::time_point(std::chrono::nanoseconds(at_.load()));
  }
  void Set(Clock::duration since_start) {
    at_.store(std::chrono::duration_cast<std::chrono::nanoseconds>(kStart + since_start).count());
  }
  // Waits until the clock has been read `n` more times than when called.
  bool WaitForReads(int n) {
    const int64_t target = reads_.load() + n;
    const auto until = Clock::now() + kLong;
    while (reads_.load() < target) {
      if (Clock::now() > until) return false;
      std::this_thread::sleep_for(1ms);
    }
    return true;
  }

 private:
  static constexpr Clock::duration kStart = std::chrono::hours(1);
  std::atomic<int64_t> at_{std::chrono::duration_cast<std::chrono::nanoseconds>(kStart).count()};
  std::atomic<int64_t> reads_{0};
};

class ServerResilience : public ::testing::Test {
 protected:
  ~ServerResilience() override {
    for (int site = 0; site < static_cast<int>(AllocationSite::kCount); ++site) {
      platform::FailAllocationsAt(static_cast<AllocationSite>(site), 0);
    }
    handler_.Release();
    if (holder_.joinable()) holder_.join();
    if (server_) server_->Stop();
  }
  void StartServer(ServerOptions options) {
    options.log = log_.Sink();
    server_ = std::make_unique<RpcServer>(&handler_, std::move(options));
    std::string error;
    ASSERT_TRUE(server_->Listen("127.0.0.1", 0, &error)) << error;
    server_->Start();
  }
  // A client from `from` whose heavy call the handler holds until handler_.Release(), on the
  // one road heavy calls take when the server has few; it then checks the answer and hangs up.
  void HoldTheRoad(const std::string& from = "127.0.0.2") {
    holder_ = std::thread([this, from] {
      RawClient holder(server_->port(), from);
      TextReply reply;
      EXPECT_TRUE(holder.Bind());
      EXPECT_TRUE(holder.AskRows(HeldHandler::kHold));
      EXPECT_EQ(holder.Reply(&reply), CallResult::kTrue);
      EXPECT_EQ(Text(reply), "rows");
    });
    ASSERT_TRUE(handler_.WaitUntilHolding());
  }
  bool WaitUntilCallsWaiting(size_t n) {
    const auto until = Clock::now() + kLong;
    while (server_->calls_waiting() != n) {
      if (Clock::now() > until) return false;
      std::this_thread::sleep_for(1ms);
    }
    return true;
  }
  // A record call on a fresh connection: what a user's program makes.
  void ExpectServed(int32_t row) {
    RawClient user(server_->port());
    std::string text;
    ASSERT_TRUE(user.Bind());
    EXPECT_EQ(user.Record(row, &text), CallResult::kTrue);
    EXPECT_EQ(text, "record " + std::to_string(row));
  }

  HeldHandler handler_;
  LogLines log_;
  HandClock clock_;  // the heavy wait's, where a test gives it to the server
  std::unique_ptr<RpcServer> server_;
  std::thread holder_;
};

// Where the half-closed client's call is when its client shuts down its sending side.
enum class HalfClosedAt { kAnsweredAtOnce, kWaitingForARoad, kWaitingForAPlace };

struct HalfCloseCase {
  const char* name;
  HalfClosedAt at;
};

void PrintTo(const HalfCloseCase& c, std::ostream* os) { *os << c.name; }

class HalfClosedClient : public ServerResilience,
                         public ::testing::WithParamInterface<HalfCloseCase> {};

TEST_P(HalfClosedClient, GetsItsReply) {
  const HalfCloseCase& c = GetParam();
  ServerOptions options;
  options.roads = 1;
  options.newcomer_wait_ms = 60000;
  if (c.at == HalfClosedAt::kWaitingForAPlace) options.max_connections = 1;
  StartServer(options);
  if (c.at != HalfClosedAt::kAnsweredAtOnce) HoldTheRoad();

  RawClient client(server_->port(), "127.0.0.3");
  if (c.at == HalfClosedAt::kWaitingForAPlace) {
    // It sends its bind and its call before anything is answered, as a script may.
    ASSERT_TRUE(client.SendBind());
  } else {
    ASSERT_TRUE(client.Bind());
  }
  ASSERT_TRUE(c.at == HalfClosedAt::kAnsweredAtOnce ? client.AskRecord(5) : client.AskRows());
  client.HalfClose();
  if (c.at != HalfClosedAt::kAnsweredAtOnce) {
    // The server looks whether it still reads (the opening of a PDU comes), and keeps it.
    ASSERT_TRUE(client.SomethingCame(30000ms));
    handler_.Release();
    holder_.join();
  }
  if (c.at == HalfClosedAt::kWaitingForAPlace) ASSERT_TRUE(client.ReadBindAck());
  TextReply reply;
  ASSERT_EQ(client.Reply(&reply), CallResult::kTrue);
  EXPECT_EQ(Text(reply), c.at == HalfClosedAt::kAnsweredAtOnce ? "record 5" : "rows");
  EXPECT_TRUE(log_.Now("refused ").empty());
  // The half-closed client is never taken for gone. (The holder, its call answered, may give
  // its place to it: a table of one place is full while the holder stays.)
  EXPECT_TRUE(log_.Now("closed 127.0.0.3").empty());
}

INSTANTIATE_TEST_SUITE_P(
    Cases, HalfClosedClient,
    ::testing::Values(HalfCloseCase{"AnsweredAtOnce", HalfClosedAt::kAnsweredAtOnce},
                      HalfCloseCase{"WaitingForARoad", HalfClosedAt::kWaitingForARoad},
                      HalfCloseCase{"WaitingForAPlace", HalfClosedAt::kWaitingForAPlace}),
    [](const auto& info) { return std::string(info.param.name); });

// A client that closes altogether while its call waits is told from one that half-closed: its
// call never runs.
TEST_F(ServerResilience, AWaitingCallOfAClosedClientIsDroppedUnrun) {
  // The clock is never moved: the call is not refused for its wait meanwhile.
  StartServer({.roads = 1, .wait_clock = [this] { return clock_.Now(); }});
  HoldTheRoad();
  {
    RawClient gone(server_->port(), "127.0.0.3");
    ASSERT_TRUE(gone.Bind());
    ASSERT_TRUE(gone.AskRows());
    ASSERT_TRUE(WaitUntilCallsWaiting(1));
  }  // an orderly close, as a program that gave up on its call
  ASSERT_TRUE(WaitUntilCallsWaiting(0));
  handler_.Release();
  holder_.join();
  ExpectServed(6);
  server_->Stop();
  EXPECT_EQ(handler_.searches(), 0);
  EXPECT_TRUE(log_.Now("refused ").empty());
}

// A heavy call that finds no road gives up before the client's call time-out, measured from
// when its request came in, and its FALSE comes on a connection that serves on.
TEST_F(ServerResilience, AHeavyCallWithoutARoadIsRefusedBeforeTheClientGivesUp) {
  const ServerOptions defaults;
  EXPECT_LT(defaults.heavy_wait_ms, ClientOptions{}.call_timeout_ms);
  EXPECT_GE(defaults.heavy_wait_ms, ClientOptions{}.call_timeout_ms - 1000);

  ServerOptions options;
  options.roads = 1;
  options.wait_clock = [this] { return clock_.Now(); };
  StartServer(options);
  HoldTheRoad();
  RawClient client(server_->port(), "127.0.0.3");
  ASSERT_TRUE(client.Bind());
  ASSERT_TRUE(client.AskRows());
  ASSERT_TRUE(WaitUntilCallsWaiting(1));

  // Just short of its wait: after the server has looked at the clock a few times more, no
  // answer yet.
  clock_.Set(std::chrono::milliseconds(defaults.heavy_wait_ms) - 1ms);
  ASSERT_TRUE(clock_.WaitForReads(3));
  EXPECT_FALSE(client.SomethingCame(0ms));
  EXPECT_TRUE(log_.Now("refused a ").empty());

  clock_.Set(std::chrono::milliseconds(defaults.heavy_wait_ms));
  TextReply reply;
  EXPECT_EQ(client.Reply(&reply), CallResult::kFalse);
  const auto refused = log_.StartingWith("refused a call for more than a page of rows to " +
                                         client.name() + ": no road free for it");
  ASSERT_EQ(refused.size(), 1u);
  EXPECT_NE(refused[0].find(std::to_string(defaults.heavy_wait_ms) + " ms after it came"),
            std::string::npos)
      << refused[0];
  EXPECT_EQ(handler_.searches(), 0);

  handler_.Release();
  holder_.join();
  std::string text;
  EXPECT_EQ(client.Record(7, &text), CallResult::kTrue);
  EXPECT_EQ(text, "record 7");
}

// Memory running out at a chosen place, on a call of a bound client (or on its connection).
struct OutOfMemoryCase {
  const char* name;
  AllocationSite site;
  // A second site failing as well (kCount: none).
  AllocationSite also;
  bool before_connecting;  // armed before the client connects, else once it is bound
  CallResult call;         // what its record call answers
  const char* line;        // how the one line said starts, before the client's name; "": none
  bool connection_serves_on;
  bool line_names_client = true;
};

void PrintTo(const OutOfMemoryCase& c, std::ostream* os) { *os << c.name; }

class OutOfMemory : public ServerResilience,
                    public ::testing::WithParamInterface<OutOfMemoryCase> {};

TEST_P(OutOfMemory, FailsOneCallAndTheServerServesOn) {
  const OutOfMemoryCase& c = GetParam();
  StartServer({});
  auto arm = [&] {
    platform::FailAllocationsAt(c.site, 1);
    if (c.also != AllocationSite::kCount) platform::FailAllocationsAt(c.also, 1);
  };
  if (c.before_connecting) arm();
  RawClient client(server_->port());
  const bool bound = client.Bind();
  if (!c.before_connecting) {
    ASSERT_TRUE(bound);
    arm();
  }
  std::string text;
  EXPECT_EQ(bound ? client.Record(3, &text) : CallResult::kError, c.call);
  EXPECT_EQ(platform::FailuresPendingAt(c.site), 0) << "the failure was not reached";
  if (*c.line != '\0') {
    EXPECT_EQ(log_.StartingWith(c.line + (c.line_names_client ? client.name() + ": " : "")).size(),
              1u);
  }
  if (c.connection_serves_on) {
    EXPECT_EQ(client.Record(4, &text), CallResult::kTrue);
    EXPECT_EQ(text, "record 4");
  }
  ExpectServed(5);
  EXPECT_EQ(server_->reply_budget().held(), 0u);
  if (*c.line == '\0') {
    server_->Stop();
    EXPECT_TRUE(log_.Now("").empty());
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, OutOfMemory,
    ::testing::Values(
        OutOfMemoryCase{"BuildingAReply", AllocationSite::kServerReply, AllocationSite::kCount,
                        false, CallResult::kFalse, "refused a call of procedure 7 to ", true},
        OutOfMemoryCase{"ReadingARequest", AllocationSite::kServerRead, AllocationSite::kCount,
                        false, CallResult::kError, "closed ", false},
        OutOfMemoryCase{"TakingInAConnection", AllocationSite::kServerAdmit,
                        AllocationSite::kCount, true, CallResult::kError, "refused ", false},
        // The accept thread begins its loop again: the connection waits in the backlog.
        OutOfMemoryCase{"TheAcceptLoop", AllocationSite::kServerAccept, AllocationSite::kCount,
                        true, CallResult::kTrue, "accept thread: std::bad_alloc; going on in ",
                        true, false},
        OutOfMemoryCase{"AndForTheLogLine", AllocationSite::kServerReply,
                        AllocationSite::kServerLog, false, CallResult::kFalse, "", true}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace search_rpc
