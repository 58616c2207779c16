// The server at its limits: a full connection table, many connections from one address,
// clients that ask for large replies and never read them, replies beyond the reply memory, no
// thread for a session, no descriptor for a connection. In each it must go on serving, and say
// whom it turned away.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <dirent.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdlib>
#include <functional>
#include <memory>
#include <ostream>
#include <mutex>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "search/rpc/connection.h"
#include "search/rpc/pdu.h"
#include "search/rpc/rpc_client.h"
#include "search/rpc/rpc_server.h"
#include "search/rpc/stubs.h"
#include "tests/rpc/loopback_socket.h"

namespace search_rpc {
namespace {

using namespace std::chrono_literals;

// How long a test waits for what the server will do by itself: far more than any loaded
// machine running the sanitizers needs, so that only a fault costs the wait. (The binary's own
// time-out is five minutes.)
constexpr auto kPatience = 60s;

// Answers a record request with "record N"; record kHeld waits until Release(). A pinyin
// search answers with as many units as its length asks for: a reply as large as a test needs.
class RecordHandler : public SearchServerHandler {
 public:
  static constexpr int32_t kHeld = 99;

  bool RemoteSearchPinYin(const std::u16string&, int32_t, int32_t length,
                          TextReply* reply) override {
    reply->present = true;
    reply->units.assign(static_cast<size_t>(length), u'x');
    reply->units.push_back(u'\0');
    return true;
  }

  bool RemoteGetRecord(int32_t row, TextReply* reply) override {
    if (row == kHeld) {
      std::unique_lock<std::mutex> lock(mutex_);
      holding_ = true;
      changed_.notify_all();
      changed_.wait(lock, [&] { return released_; });
    }
    const std::string text = "record " + std::to_string(row);
    reply->present = true;
    reply->units.assign(text.begin(), text.end());
    reply->units.push_back(u'\0');
    return true;
  }
  void WaitUntilHolding() {
    std::unique_lock<std::mutex> lock(mutex_);
    changed_.wait(lock, [&] { return holding_; });
  }
  void Release() {
    std::lock_guard<std::mutex> lock(mutex_);
    released_ = true;
    changed_.notify_all();
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  bool holding_ = false;
  bool released_ = false;
};

std::string Text(const TextReply& reply) {
  return reply.units.empty() ? std::string() : std::string(reply.units.begin(), reply.units.end() - 1);
}

// What the server logged, safe to read while it logs.
class LogLines {
 public:
  std::function<void(const std::string&)> Sink() {
    return [this](const std::string& line) {
      std::lock_guard<std::mutex> lock(mutex_);
      lines_.push_back(line);
    };
  }
  std::vector<std::string> lines() {
    std::lock_guard<std::mutex> lock(mutex_);
    return lines_;
  }
  // Lines that start with prefix, waiting for the server to write them (for as long as a
  // loaded machine may need: only a line never written costs the whole wait).
  std::vector<std::string> StartingWith(const std::string& prefix, size_t at_least = 1) {
    std::vector<std::string> found;
    for (const auto until = Clock::now() + kPatience;;) {
      found.clear();
      for (const std::string& line : lines()) {
        if (line.rfind(prefix, 0) == 0) found.push_back(line);
      }
      if (found.size() >= at_least || Clock::now() >= until) break;
      std::this_thread::sleep_for(10ms);
    }
    return found;
  }
  // Events told by lines that start with prefix and contain part: one for each line said in
  // full, the count for a line that sums up a folded flood. Waits (past the second at whose
  // end the server sums a flood up) for at_least of them.
  uint64_t Events(const std::string& prefix, const std::string& part, uint64_t at_least) {
    uint64_t events = 0;
    for (const auto until = Clock::now() + kPatience;;) {
      events = 0;
      for (const std::string& line : StartingWith(prefix, 0)) {
        if (line.find(part) == std::string::npos) continue;
        const size_t comma = line.rfind(", ");
        const size_t times = line.find(" times in the last second");
        const size_t time = line.find(" time in the last second");
        if (comma != std::string::npos && (times != std::string::npos || time != std::string::npos)) {
          events += std::strtoull(line.c_str() + comma + 2, nullptr, 10);
        } else {
          ++events;
        }
      }
      if (events >= at_least || Clock::now() >= until) break;
      std::this_thread::sleep_for(10ms);
    }
    return events;
  }
  // The one line that starts with prefix, or "" when there is none or more than one.
  std::string OneLine(const std::string& prefix) {
    const auto found = StartingWith(prefix);
    return found.size() == 1 ? found[0] : std::string();
  }

 private:
  std::mutex mutex_;
  std::vector<std::string> lines_;
};

Clock::time_point Soon() { return Clock::now() + kPatience; }

// Waits, for kPatience at most, until done() holds; returns whether it did.
bool WaitUntil(const std::function<bool()>& done) {
  for (const auto until = Clock::now() + kPatience; !done();) {
    if (Clock::now() >= until) return false;
    std::this_thread::sleep_for(10ms);
  }
  return true;
}

// A connection driven by hand from a chosen local address, bound to the interface, so a test
// can tell whether the server still answers on this very connection or has closed it.
class RawSession {
 public:
  // receive_buffer: the socket's receive buffer when not zero, set before it connects (a
  // small one makes a client that does not read stall the server's send soon).
  RawSession(uint16_t port, const char* from = "127.0.0.1", int receive_buffer = 0) {
    uint16_t local_port = 0;
    const int fd = ConnectFromLoopback(from, port, receive_buffer, &local_port);
    if (fd < 0) return;
    name_ = std::string(from) + ":" + std::to_string(local_port);
    connection_ = std::make_unique<Connection>(fd);
  }
  bool Bind() {
    std::vector<uint8_t> pdu;
    PduHeader header;
    return connection_ &&
           connection_->SendAll(BuildBind(1, kMinMaxFrag, kMinMaxFrag, kSearchServerUuid, 1, 0),
                                Soon(), &error_) &&
           connection_->ReadPdu(Soon(), &pdu, &header, &error_) && header.type == kPduBindAck;
  }
  // Procedure 7 on this connection: the record's text, or "" when the connection failed.
  std::string Record(int32_t row) {
    ProcedureArgs args;
    args.longs[0] = row;
    std::vector<uint8_t> pdu;
    PduHeader header;
    ResponsePdu response;
    TextReply reply;
    if (!connection_ ||
        !connection_->SendAll(BuildRequest(++call_id_, 0, kRemoteGetRecord,
                                           MarshalRequest(kRemoteGetRecord, args), kMinMaxFrag),
                              Soon(), &error_) ||
        !connection_->ReadPdu(Soon(), &pdu, &header, &error_) ||
        !ParseResponse(pdu, header, &response) ||
        UnmarshalTextReply(response.stub, header.little_endian, &reply) != CallResult::kTrue) {
      return "";
    }
    return Text(reply);
  }
  // Asks for a pinyin search with a reply of `units` units and reads none of it.
  bool AskWithoutReading(int32_t units) {
    return connection_ && connection_->SendAll(PinYinRequest(units), Soon(), &error_);
  }
  // Asks for a pinyin search with a reply of `units` units: what the call answered, read from
  // the reply's first fragment (kError when there was no reply).
  CallResult PinYin(int32_t units) {
    std::vector<uint8_t> pdu;
    PduHeader header;
    ResponsePdu response;
    TextReply reply;
    if (!connection_ || !connection_->SendAll(PinYinRequest(units), Soon(), &error_) ||
        !connection_->ReadPdu(Soon(), &pdu, &header, &error_) ||
        !ParseResponse(pdu, header, &response)) {
      return CallResult::kError;
    }
    if (!(header.flags & kPfcLastFrag)) return CallResult::kTrue;  // too large to read here
    return UnmarshalTextReply(response.stub, header.little_endian, &reply);
  }
  // Reads a reply of `stub_bytes` stub bytes or more a few fragments at a time, resting
  // between them; true when its last fragment came.
  bool ReadSlowly(size_t stub_bytes, std::chrono::milliseconds rest) {
    std::vector<uint8_t> pdu;
    PduHeader header;
    ResponsePdu response;
    size_t got = 0;
    for (int fragments = 1; connection_; ++fragments) {
      if (!connection_->ReadPdu(Soon(), &pdu, &header, &error_) ||
          !ParseResponse(pdu, header, &response)) {
        return false;
      }
      got += response.stub.size();
      if (header.flags & kPfcLastFrag) return got >= stub_bytes;
      if (fragments % 16 == 0) std::this_thread::sleep_for(rest);
    }
    return false;
  }
  // Sends the first fragment of a request and never the rest.
  bool SendFirstFragmentOnly() {
    const std::vector<uint8_t> all =
        BuildRequest(++call_id_, 0, kRemoteGetRecord, std::vector<uint8_t>(2000), kMinMaxFrag);
    const size_t first = all[8] | all[9] << 8;
    return connection_ &&
           connection_->SendAll(std::span(all.data(), first), Soon(), &error_);
  }
  // True when the server closes this connection (within kPatience).
  bool ClosedByServer() {
    uint8_t byte = 0;
    return connection_ && !connection_->ReadExact(&byte, 1, Soon(), &error_) &&
           error_ != "receive timed out";
  }
  void Close() { connection_.reset(); }
  const std::string& name() const { return name_; }

 private:
  std::vector<uint8_t> PinYinRequest(int32_t units) {
    ProcedureArgs args;
    args.longs[0] = 0;
    args.longs[1] = units;
    return BuildRequest(++call_id_, 0, kRemoteSearchPinYin,
                        MarshalRequest(kRemoteSearchPinYin, args), kMinMaxFrag);
  }

  std::unique_ptr<Connection> connection_;
  std::string name_;
  std::string error_;
  uint32_t call_id_ = 1;
};

// A client that waits for its call as long as a test does.
ClientOptions Patient() {
  ClientOptions options;
  options.connect_timeout_ms =
      static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(kPatience).count());
  options.call_timeout_ms = options.connect_timeout_ms;
  return options;
}

class ServerLimits : public ::testing::Test {
 protected:
  ~ServerLimits() override {
    if (held_caller_.joinable()) {
      handler_.Release();
      held_caller_.join();
    }
  }
  void StartServer(ServerOptions options) {
    options.log = log_.Sink();
    server_ = std::make_unique<RpcServer>(&handler_, std::move(options));
    std::string error;
    ASSERT_TRUE(server_->Listen("127.0.0.1", 0, &error)) << error;
    server_->Start();
  }
  CallResult ClientRecord(int32_t row, std::string* text) {
    SearchServerClient client(Patient());
    client.BindTo("127.0.0.1", server_->port());
    TextReply reply;
    const CallResult result = client.RemoteGetRecord(row, &reply);
    *text = Text(reply);
    return result;
  }
  // A client from 127.0.0.1 whose call the handler holds, so that its session is answering
  // until FinishTheHeldCall(), which checks that the call was answered in the end.
  void HoldACall() {
    held_caller_ = std::thread([this] { held_ = ClientRecord(RecordHandler::kHeld, &held_text_); });
    handler_.WaitUntilHolding();
  }
  void FinishTheHeldCall() {
    handler_.Release();
    held_caller_.join();
    EXPECT_EQ(held_, CallResult::kTrue);
    EXPECT_EQ(held_text_, "record 99");
  }

  RecordHandler handler_;
  LogLines log_;
  std::unique_ptr<RpcServer> server_;
  std::thread held_caller_;
  CallResult held_ = CallResult::kError;
  std::string held_text_;
};

// Clients that call now and then would otherwise hold every place for ever, since none of them
// is ever idle long enough to be closed: the one that has waited longest makes room.
TEST_F(ServerLimits, AFullTableClosesTheSessionWaitingLongestForANewClient) {
  StartServer({.max_connections = 2});
  RawSession oldest(server_->port()), recent(server_->port());
  ASSERT_TRUE(oldest.Bind() && recent.Bind());
  ASSERT_EQ(oldest.Record(1), "record 1");
  std::this_thread::sleep_for(20ms);
  ASSERT_EQ(recent.Record(2), "record 2");

  std::string text;
  ASSERT_EQ(ClientRecord(3, &text), CallResult::kTrue);
  EXPECT_EQ(text, "record 3");
  EXPECT_TRUE(oldest.ClosedByServer());
  EXPECT_EQ(recent.Record(4), "record 4") << "the session that called last keeps its place";
  EXPECT_EQ(log_.StartingWith("closed ").size(), 1u);
  EXPECT_NE(log_.OneLine("closed " + oldest.name() + " (").find("to make room for 127.0.0.1:"),
            std::string::npos);
}

// A client that keeps sending pieces of a request it never finishes is not answered, and
// keeps no place by it: only an answered call restarts a session's clock.
TEST_F(ServerLimits, AnUnfinishedRequestKeepsNoPlace) {
  StartServer({.max_connections = 2});
  RawSession trickling(server_->port());
  ASSERT_TRUE(trickling.Bind());
  std::this_thread::sleep_for(20ms);
  RawSession calling(server_->port());
  ASSERT_TRUE(calling.Bind());
  ASSERT_EQ(calling.Record(1), "record 1");
  std::this_thread::sleep_for(20ms);
  ASSERT_TRUE(trickling.SendFirstFragmentOnly());
  std::this_thread::sleep_for(100ms);  // the server takes the fragment in and waits again

  std::string text;
  ASSERT_EQ(ClientRecord(2, &text), CallResult::kTrue);
  EXPECT_TRUE(trickling.ClosedByServer());
  EXPECT_EQ(calling.Record(3), "record 3");
}

TEST_F(ServerLimits, ASessionAnsweringACallIsNeverClosedToMakeRoom) {
  StartServer({.max_connections = 1});
  HoldACall();

  RawSession newcomer(server_->port());
  const bool closed = newcomer.ClosedByServer();
  const std::string refused = log_.OneLine("refused " + newcomer.name() + ": ");
  FinishTheHeldCall();

  EXPECT_TRUE(closed);
  EXPECT_NE(refused.find("every place is answering a call"), std::string::npos) << refused;
}

// Between one caller's reply and its next connection a place is a moment away: a newcomer
// that finds every place answering waits for one rather than being turned away at once.
TEST_F(ServerLimits, ANewcomerWaitsAMomentForAPlace) {
  // A wait no loaded machine outlasts (within the client's own time-out).
  StartServer({.max_connections = 1, .newcomer_wait_ms = 30000});
  HoldACall();
  CallResult waited = CallResult::kError;
  std::string text;
  std::thread newcomer([&] { waited = ClientRecord(3, &text); });
  std::this_thread::sleep_for(200ms);  // it is in, waiting
  FinishTheHeldCall();
  newcomer.join();
  EXPECT_EQ(waited, CallResult::kTrue);
  EXPECT_EQ(text, "record 3");
  EXPECT_TRUE(log_.StartingWith("refused ", 0).empty());
}

// A waiting newcomer whose client gives up holds no descriptor for the rest of its while.
TEST_F(ServerLimits, AWaitingNewcomerWhoseClientHangsUpIsLetGo) {
  StartServer({.max_connections = 1, .newcomer_wait_ms = 60000});
  HoldACall();
  RawSession newcomer(server_->port());
  const std::string name = newcomer.name();
  std::this_thread::sleep_for(50ms);
  newcomer.Close();
  const std::string refused = log_.OneLine("refused " + name + ": ");
  FinishTheHeldCall();
  EXPECT_NE(refused.find("its client hung up while waiting for a place"), std::string::npos)
      << refused;
}

// Many users behind one address (a classroom behind NAT) must all be served: an address at
// its limit makes room among its own sessions, the one that has waited longest first, and
// leaves other addresses' sessions alone.
TEST_F(ServerLimits, AnAddressAtItsLimitMakesRoomAmongItsOwnSessions) {
  StartServer({.max_connections_per_address = 2, .idle_place_ms = 0});
  RawSession elsewhere(server_->port(), "127.0.0.2");
  ASSERT_TRUE(elsewhere.Bind());
  RawSession oldest(server_->port()), recent(server_->port());
  ASSERT_TRUE(oldest.Bind() && recent.Bind());
  ASSERT_EQ(oldest.Record(1), "record 1");
  std::this_thread::sleep_for(20ms);
  ASSERT_EQ(recent.Record(2), "record 2");

  RawSession newcomer(server_->port());
  ASSERT_TRUE(newcomer.Bind());
  EXPECT_EQ(newcomer.Record(3), "record 3");
  EXPECT_TRUE(oldest.ClosedByServer());
  EXPECT_EQ(recent.Record(4), "record 4");
  EXPECT_EQ(elsewhere.Record(5), "record 5") << "another address keeps its place";
  EXPECT_NE(log_.OneLine("closed " + oldest.name() + " (").find("to make room for " +
                                                                newcomer.name()),
            std::string::npos);
}

// Only when every session of the address is answering a call is the newcomer turned away.
TEST_F(ServerLimits, AnAddressWhoseSessionsAreAllAnsweringIsRefused) {
  StartServer({.max_connections_per_address = 1});
  HoldACall();

  RawSession newcomer(server_->port());
  const bool closed = newcomer.ClosedByServer();
  const std::string refused = log_.OneLine("refused " + newcomer.name() + ": ");
  RawSession elsewhere(server_->port(), "127.0.0.2");
  const bool served_elsewhere = elsewhere.Bind() && elsewhere.Record(5) == "record 5";
  FinishTheHeldCall();

  EXPECT_TRUE(closed);
  EXPECT_NE(refused.find("every one of the 1 places of its address is answering a call"),
            std::string::npos) << refused;
  EXPECT_TRUE(served_elsewhere);
}

// Clients behind one address that each keep a connection take each other's places in turn;
// each notices its kept connection was closed and sends its call again, so no call is lost.
TEST_F(ServerLimits, ClientsBehindOneAddressTakingTurnsLoseNoCall) {
  // Its users take turns within milliseconds here: idle at once.
  StartServer({.max_connections_per_address = 2, .idle_place_ms = 0});
  std::vector<std::unique_ptr<SearchServerClient>> clients;
  for (int i = 0; i < 5; ++i) {
    clients.push_back(std::make_unique<SearchServerClient>(Patient()));
    clients.back()->BindTo("127.0.0.1", server_->port());
  }
  int right = 0;
  for (int call = 0; call < 40; ++call) {
    TextReply reply;
    if (clients[call % clients.size()]->RemoteGetRecord(call, &reply) == CallResult::kTrue &&
        Text(reply) == "record " + std::to_string(call)) {
      ++right;
    }
  }
  EXPECT_EQ(right, 40);
  EXPECT_FALSE(log_.StartingWith("closed ", 1).empty()) << "the clients did take turns";
}

// Clients that ask for a large reply and never read it, in numbers and in places where they
// used to lock everyone out or take gigabytes. In each case a new client from 127.0.0.1 must be
// served, and what the replies held never passes the room the budget gives large replies.
struct StalledCase {
  const char* name;
  size_t max_connections;
  size_t per_address;
  size_t large_room_mib;      // the budget beside the room kept for small replies
  int stalled;                // clients asking for a large reply without reading it...
  const char* stalled_from;   // ...from 127.0.0.<2 + i % this> ("1": all from 127.0.0.1)
  int idle;                   // bound sessions from 127.0.0.1 that make no call
  bool newcomer_asks_large;   // the newcomer first asks for a large reply itself
  CallResult newcomer_large;  // ...and gets this
};

void PrintTo(const StalledCase& c, std::ostream* os) { *os << c.name; }

// Large enough to fill both sides' socket buffers many times over, so that a client that does
// not read leaves the server's send waiting.
constexpr int32_t kLargeUnits = 4'000'000;
constexpr size_t kLargeBytes = (kLargeUnits + 1) * sizeof(char16_t);

class StalledReaders : public ServerLimits, public ::testing::WithParamInterface<StalledCase> {};

TEST_P(StalledReaders, ANewClientIsServedWithinTheReplyMemory) {
  const StalledCase& c = GetParam();
  ServerOptions options;
  options.max_connections = c.max_connections;
  options.max_connections_per_address = c.per_address;
  options.reply_budget_bytes = c.max_connections * ReplyBudget::kSmallReply +
                               (c.large_room_mib << 20);
  options.send_stall_ms = 60000;  // only making room may end a stalled session here
  StartServer(options);
  const size_t room = server_->reply_budget().room();

  std::vector<std::unique_ptr<RawSession>> stalled;
  size_t fitting = 0;  // stalled replies the room holds
  for (int i = 0; i < c.stalled; ++i) {
    const std::string from =
        std::string(c.stalled_from) == "1"
            ? "127.0.0.1"
            : "127.0.0." + std::to_string(2 + i % std::atoi(c.stalled_from));
    stalled.push_back(std::make_unique<RawSession>(server_->port(), from.c_str(), 4096));
    ASSERT_TRUE(stalled.back()->Bind()) << i;
    ASSERT_TRUE(stalled.back()->AskWithoutReading(kLargeUnits)) << i;
    if ((fitting + 1) * kLargeBytes <= room) ++fitting;
    // Its reply is built and being sent (or refused) before the next one asks.
    WaitUntil([&] { return server_->reply_budget().held() >= fitting * kLargeBytes; });
    ASSERT_EQ(server_->reply_budget().held(), fitting * kLargeBytes) << i;
  }
  std::this_thread::sleep_for(20ms);  // the last one's send is under way
  std::vector<std::unique_ptr<RawSession>> idle;
  for (int i = 0; i < c.idle; ++i) {
    idle.push_back(std::make_unique<RawSession>(server_->port()));
    ASSERT_TRUE(idle.back()->Bind()) << i;
  }
  // Idle for longer than a place is kept between two calls.
  if (c.idle > 0) std::this_thread::sleep_for(1500ms);

  RawSession newcomer(server_->port());
  ASSERT_TRUE(newcomer.Bind());
  if (c.newcomer_asks_large) {
    EXPECT_EQ(newcomer.PinYin(kLargeUnits), c.newcomer_large);
  }
  EXPECT_EQ(newcomer.Record(7), "record 7");
  EXPECT_LE(server_->reply_budget().peak(), room);

  // Once the stalled clients have gone, their replies' memory is free again.
  stalled.clear();
  WaitUntil([&] { return server_->reply_budget().held() == 0; });
  EXPECT_EQ(server_->reply_budget().held(), 0u);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, StalledReaders,
    ::testing::Values(
        StalledCase{"AStalledReaderOfALargeReply", 1, 16, 16, 1, "1", 0, false, CallResult::kTrue},
        StalledCase{"AFullTableOfStalledReaders", 4, 2, 64, 4, "2", 0, false, CallResult::kTrue},
        StalledCase{"StalledReadersBeyondTheReplyMemory", 4, 4, 20, 4, "4", 0, false,
                    CallResult::kTrue},
        StalledCase{"AnAddressAtItsLimitWithStalledReaders", 8, 2, 64, 2, "1", 0, false,
                    CallResult::kTrue},
        StalledCase{"AnAddressAtItsLimitWithIdleSessions", 8, 2, 64, 0, "1", 2, false,
                    CallResult::kTrue},
        StalledCase{"ALargeReplyOverTheBudget", 8, 8, 10, 1, "2", 0, true, CallResult::kFalse}),
    [](const ::testing::TestParamInfo<StalledCase>& info) { return info.param.name; });

// The main program's calls (rows, a record, an image) always fit, even when the budget leaves
// large replies no room at all; a reply just over the small size does not.
TEST_F(ServerLimits, RepliesUpToTheSmallSizeAlwaysFit) {
  ServerOptions options;
  options.max_connections = 4;
  options.reply_budget_bytes = 4 * ReplyBudget::kSmallReply;
  StartServer(options);
  ASSERT_EQ(server_->reply_budget().room(), 0u);
  RawSession session(server_->port());
  ASSERT_TRUE(session.Bind());
  constexpr int32_t kSmallUnits = ReplyBudget::kSmallReply / sizeof(char16_t) - 1;  // NUL too
  EXPECT_EQ(session.PinYin(kSmallUnits + 1), CallResult::kFalse);
  EXPECT_EQ(session.Record(1), "record 1");
  RawSession image(server_->port());
  ASSERT_TRUE(image.Bind());
  EXPECT_TRUE(image.AskWithoutReading(kSmallUnits));
  EXPECT_TRUE(image.ReadSlowly(ReplyBudget::kSmallReply, 0ms));
}

// A client that stops reading its reply is given up on soon, by itself (nobody needs its
// place), and what its reply held is free again.
TEST_F(ServerLimits, AClientThatStopsReadingItsReplyIsGivenUpOn) {
  StartServer({.send_stall_ms = 200});
  RawSession stalled(server_->port(), "127.0.0.2", 4096);
  ASSERT_TRUE(stalled.Bind());
  ASSERT_TRUE(stalled.AskWithoutReading(kLargeUnits));
  const std::string line = log_.OneLine("closed " + stalled.name() + ": ");
  EXPECT_NE(line.find("its client took nothing for 200 ms"), std::string::npos) << line;
  WaitUntil([&] { return server_->reply_budget().held() == 0; });
  EXPECT_EQ(server_->reply_budget().held(), 0u);
  std::string text;
  EXPECT_EQ(ClientRecord(8, &text), CallResult::kTrue);
  EXPECT_EQ(text, "record 8");
}

// A client that reads slowly but steadily gets its whole reply, however long that takes: its
// rests add up to several times the stall limit, and each is a fraction of it, so that a
// loaded machine's delays are not taken for a stall.
TEST_F(ServerLimits, AClientThatReadsSlowlyGetsItsWholeReply) {
  StartServer({.send_stall_ms = 1000});
  RawSession slow(server_->port(), "127.0.0.2", 4096);
  ASSERT_TRUE(slow.Bind());
  ASSERT_TRUE(slow.AskWithoutReading(800'000));
  EXPECT_TRUE(slow.ReadSlowly(800'000 * sizeof(char16_t), 150ms));
}

// A thread or process limit (RLIMIT_NPROC, a pids cgroup) makes thread creation throw; the
// connection it was for is closed and everything else goes on.
TEST_F(ServerLimits, ASessionWithoutAThreadIsClosedAndTheServerServesOn) {
  // Thread starts that fail from now on: two fail a connection and the start tried again after
  // the previous connection's session (if it is still there) was closed to make room.
  std::atomic<int> failing{0};
  ServerOptions options;
  options.start_thread = [&](std::function<void()> serve) {
    if (failing.load() > 0) {
      --failing;
      throw std::system_error(EAGAIN, std::generic_category(), "thread");
    }
    return SessionThread(std::move(serve));
  };
  StartServer(options);
  int served = 0, refused = 0;
  for (int i = 0; i < 30; ++i) {
    failing = i % 2 == 0 ? 2 : 0;
    RawSession session(server_->port());
    if (session.Bind() && session.Record(i) == "record " + std::to_string(i)) {
      ++served;
    } else {
      EXPECT_TRUE(session.ClosedByServer()) << i;
      ++refused;
    }
  }
  EXPECT_EQ(served, 15);
  EXPECT_EQ(refused, 15);
  // Every refusal is told, the flood folded: the first at once, the rest counted.
  const auto lines = log_.StartingWith("refused ", 1);
  ASSERT_FALSE(lines.empty());
  EXPECT_NE(lines[0].find("cannot start its session ("), std::string::npos) << lines[0];
  EXPECT_EQ(log_.Events("refused 127.0.0.1", "cannot start its session", 15), 15u);
  EXPECT_LT(log_.lines().size(), 15u);
  // A client whose first connection went the same way is served on its next call.
  failing = 1;
  std::string text;
  EXPECT_TRUE(ClientRecord(31, &text) == CallResult::kTrue ||
              ClientRecord(31, &text) == CallResult::kTrue);
  EXPECT_EQ(text, "record 31");
}

// Under an address-space or thread limit there is no thread for a new client while sessions
// that only wait for their clients keep theirs. The one that has waited longest gives its
// thread up (its client connects again at its next call), never one answering a call; with
// none waiting the new client is refused.
TEST_F(ServerLimits, WithoutAThreadANewClientTakesTheThreadOfTheSessionWaitingLongest) {
  std::atomic<int> running{0}, limit{2};
  ServerOptions options;
  options.start_thread = [&](std::function<void()> serve) {
    if (running.load() >= limit.load()) {
      throw std::system_error(EAGAIN, std::generic_category(), "thread");
    }
    ++running;
    return SessionThread([&running, serve = std::move(serve)] {
      serve();
      --running;
    });
  };
  StartServer(options);
  HoldACall();
  RawSession waiting(server_->port(), "127.0.0.2");
  ASSERT_TRUE(waiting.Bind());
  ASSERT_EQ(waiting.Record(1), "record 1");
  ASSERT_EQ(running.load(), 2);

  std::string text;
  EXPECT_EQ(ClientRecord(7, &text), CallResult::kTrue);
  EXPECT_EQ(text, "record 7");
  EXPECT_TRUE(waiting.ClosedByServer());
  // (Its thread may not yet have moved on from sending the reply its client has read.)
  const std::string closed = log_.OneLine("closed 127.0.0.2");
  EXPECT_NE(closed.find(") to make room for 127.0.0.1:"), std::string::npos) << closed;
  EXPECT_TRUE(log_.StartingWith("refused ", 0).empty());

  // Only the held call has a thread, and it cannot be had: the newcomer is refused.
  limit = 1;
  while (running.load() > 1) std::this_thread::sleep_for(5ms);
  RawSession refused(server_->port(), "127.0.0.3");
  EXPECT_TRUE(refused.ClosedByServer());
  const std::string line = log_.OneLine("refused 127.0.0.3");
  EXPECT_NE(line.find("cannot start its session (thread"), std::string::npos) << line;
  FinishTheHeldCall();
}

// The descriptors this process has open, by number.
std::vector<int> OpenDescriptors() {
  std::vector<int> fds;
  DIR* dir = opendir("/proc/self/fd");
  if (dir == nullptr) return fds;
  while (const dirent* entry = readdir(dir)) {
    if (entry->d_name[0] != '.') fds.push_back(std::atoi(entry->d_name));
  }
  closedir(dir);
  return fds;
}

double ProcessCpuSeconds() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  auto seconds = [](const timeval& t) { return static_cast<double>(t.tv_sec) + t.tv_usec / 1e6; };
  return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

// With every descriptor taken, accept fails while connections wait and the listening socket
// stays ready: an accept loop that simply tried again would burn a core for as long as the
// shortage lasts. The waiting clients must hear at once that they are turned away.
TEST_F(ServerLimits, OutOfDescriptorsTheAcceptLoopTurnsClientsAwayWithoutSpinning) {
  StartServer({});
  constexpr int kClients = 4;
  int clients[kClients];
  for (int& fd : clients) {
    fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(fd, 0);
  }
  rlimit before{};
  ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &before), 0);
  const auto open_now = OpenDescriptors();
  rlimit low = before;
  low.rlim_cur = static_cast<rlim_t>(*std::max_element(open_now.begin(), open_now.end()) + 1);
  ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &low), 0);
  std::vector<int> fillers;
  for (int fd; (fd = open("/dev/null", O_RDONLY | O_CLOEXEC)) >= 0;) fillers.push_back(fd);
  const int exhausted = errno;

  sockaddr_in server{};
  server.sin_family = AF_INET;
  server.sin_port = htons(server_->port());
  inet_pton(AF_INET, "127.0.0.1", &server.sin_addr);
  bool connected = true;
  for (int fd : clients) {
    connected = connected && connect(fd, reinterpret_cast<sockaddr*>(&server), sizeof server) == 0;
  }
  const double cpu_before = ProcessCpuSeconds();
  std::this_thread::sleep_for(1s);
  const double cpu = ProcessCpuSeconds() - cpu_before;
  int turned_away = 0;
  for (int fd : clients) {
    pollfd p{fd, POLLIN, 0};
    uint8_t byte = 0;
    if (poll(&p, 1, 60000) == 1 && recv(fd, &byte, 1, 0) <= 0) ++turned_away;
  }

  for (int fd : fillers) close(fd);
  ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &before), 0);
  for (int fd : clients) close(fd);
  ASSERT_EQ(exhausted, EMFILE);
  ASSERT_TRUE(connected);
  // A spinning loop takes about the whole second; waiting for connections takes next to none.
  EXPECT_LT(cpu, 0.25);
  EXPECT_EQ(turned_away, kClients);
  EXPECT_EQ(log_.Events("refused 127.0.0.1", ": out of descriptors", kClients),
            static_cast<uint64_t>(kClients));
  // Once descriptors are to be had again, clients are served as before.
  std::string text;
  EXPECT_EQ(ClientRecord(9, &text), CallResult::kTrue);
  EXPECT_EQ(text, "record 9");
}

}  // namespace
}  // namespace search_rpc
