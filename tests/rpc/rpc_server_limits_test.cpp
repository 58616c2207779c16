// The server at its limits: a full connection table, many connections from one address, no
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

namespace search_rpc {
namespace {

using namespace std::chrono_literals;

// Answers a record request with "record N"; record kHeld waits until Release().
class RecordHandler : public SearchServerHandler {
 public:
  static constexpr int32_t kHeld = 99;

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
  // Lines that start with prefix, waiting a little for the server to write them.
  std::vector<std::string> StartingWith(const std::string& prefix, size_t at_least = 1) {
    std::vector<std::string> found;
    for (int i = 0; i < 300; ++i) {
      found.clear();
      for (const std::string& line : lines()) {
        if (line.rfind(prefix, 0) == 0) found.push_back(line);
      }
      if (found.size() >= at_least) break;
      std::this_thread::sleep_for(10ms);
    }
    return found;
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

Clock::time_point Soon() { return Clock::now() + 3s; }

// A connection driven by hand from a chosen local address, bound to the interface, so a test
// can tell whether the server still answers on this very connection or has closed it.
class RawSession {
 public:
  RawSession(uint16_t port, const char* from = "127.0.0.1") {
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in local{};
    local.sin_family = AF_INET;
    inet_pton(AF_INET, from, &local.sin_addr);
    sockaddr_in server{};
    server.sin_family = AF_INET;
    server.sin_port = htons(port);
    inet_pton(AF_INET, "127.0.0.1", &server.sin_addr);
    if (fd < 0 || bind(fd, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0 ||
        connect(fd, reinterpret_cast<sockaddr*>(&server), sizeof server) != 0) {
      if (fd >= 0) close(fd);
      return;
    }
    socklen_t length = sizeof local;
    getsockname(fd, reinterpret_cast<sockaddr*>(&local), &length);
    name_ = std::string(from) + ":" + std::to_string(ntohs(local.sin_port));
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
  // Sends the first fragment of a request and never the rest.
  bool SendFirstFragmentOnly() {
    const std::vector<uint8_t> all =
        BuildRequest(++call_id_, 0, kRemoteGetRecord, std::vector<uint8_t>(2000), kMinMaxFrag);
    const size_t first = all[8] | all[9] << 8;
    return connection_ &&
           connection_->SendAll(std::span(all.data(), first), Soon(), &error_);
  }
  // True when the server closes this connection (within a few seconds).
  bool ClosedByServer() {
    uint8_t byte = 0;
    return connection_ && !connection_->ReadExact(&byte, 1, Soon(), &error_) &&
           error_ != "receive timed out";
  }
  void Close() { connection_.reset(); }
  const std::string& name() const { return name_; }

 private:
  std::unique_ptr<Connection> connection_;
  std::string name_;
  std::string error_;
  uint32_t call_id_ = 1;
};

class ServerLimits : public ::testing::Test {
 protected:
  void StartServer(ServerOptions options) {
    options.log = log_.Sink();
    server_ = std::make_unique<RpcServer>(&handler_, std::move(options));
    std::string error;
    ASSERT_TRUE(server_->Listen("127.0.0.1", 0, &error)) << error;
    server_->Start();
  }
  CallResult ClientRecord(int32_t row, std::string* text) {
    ClientOptions quick;
    quick.connect_timeout_ms = 2000;
    quick.call_timeout_ms = 5000;
    SearchServerClient client(quick);
    client.BindTo("127.0.0.1", server_->port());
    TextReply reply;
    const CallResult result = client.RemoteGetRecord(row, &reply);
    *text = Text(reply);
    return result;
  }

  RecordHandler handler_;
  LogLines log_;
  std::unique_ptr<RpcServer> server_;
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
  std::string held_text;
  CallResult held = CallResult::kError;
  std::thread caller([&] { held = ClientRecord(RecordHandler::kHeld, &held_text); });
  handler_.WaitUntilHolding();

  RawSession newcomer(server_->port());
  const bool closed = newcomer.ClosedByServer();
  const std::string refused = log_.OneLine("refused " + newcomer.name() + ": ");
  handler_.Release();
  caller.join();

  EXPECT_TRUE(closed);
  EXPECT_NE(refused.find("every place is answering a call"), std::string::npos) << refused;
  EXPECT_EQ(held, CallResult::kTrue);
  EXPECT_EQ(held_text, "record 99");
}

TEST_F(ServerLimits, OneAddressGetsNoMoreThanItsShareOfPlaces) {
  StartServer({.max_connections_per_address = 2});
  RawSession first(server_->port()), second(server_->port());
  ASSERT_TRUE(first.Bind() && second.Bind());
  RawSession third(server_->port());
  EXPECT_TRUE(third.ClosedByServer());
  const std::string refused = log_.OneLine("refused " + third.name() + ": ");
  EXPECT_NE(refused.find("the limit of 2 connections per address"), std::string::npos) << refused;

  // Another address is served, and so are the two that were let in.
  RawSession elsewhere(server_->port(), "127.0.0.2");
  ASSERT_TRUE(elsewhere.Bind());
  EXPECT_EQ(elsewhere.Record(5), "record 5");
  EXPECT_EQ(first.Record(6), "record 6");
  EXPECT_EQ(second.Record(7), "record 7");
  // Once one of them has gone, the address may connect again.
  first.Close();
  std::string text;
  CallResult result = CallResult::kError;
  for (int i = 0; i < 30 && result != CallResult::kTrue; ++i) {
    result = ClientRecord(8, &text);
    if (result != CallResult::kTrue) std::this_thread::sleep_for(100ms);
  }
  EXPECT_EQ(result, CallResult::kTrue);
}

// A thread or process limit (RLIMIT_NPROC, a pids cgroup) makes thread creation throw; the
// connection it was for is closed and everything else goes on.
TEST_F(ServerLimits, ASessionWithoutAThreadIsClosedAndTheServerServesOn) {
  std::atomic<int> starts{0};
  ServerOptions options;
  options.start_thread = [&](std::function<void()> serve) {
    if (++starts % 2 == 1) {
      throw std::system_error(EAGAIN, std::generic_category(), "thread");
    }
    return std::thread(std::move(serve));
  };
  StartServer(options);
  int served = 0, refused = 0;
  for (int i = 0; i < 30; ++i) {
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
  const auto lines = log_.StartingWith("refused ", 15);
  ASSERT_EQ(lines.size(), 15u);
  EXPECT_NE(lines[0].find("cannot start its session"), std::string::npos) << lines[0];
  // A client whose first connection went the same way is served on its next call.
  std::string text;
  EXPECT_TRUE(ClientRecord(31, &text) == CallResult::kTrue ||
              ClientRecord(31, &text) == CallResult::kTrue);
  EXPECT_EQ(text, "record 31");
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
    if (poll(&p, 1, 3000) == 1 && recv(fd, &byte, 1, 0) <= 0) ++turned_away;
  }

  for (int fd : fillers) close(fd);
  ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &before), 0);
  for (int fd : clients) close(fd);
  ASSERT_EQ(exhausted, EMFILE);
  ASSERT_TRUE(connected);
  // A spinning loop takes about the whole second; waiting for connections takes next to none.
  EXPECT_LT(cpu, 0.25);
  EXPECT_EQ(turned_away, kClients);
  EXPECT_EQ(log_.StartingWith("refused ", kClients).size(), static_cast<size_t>(kClients));
  for (const std::string& line : log_.StartingWith("refused ", kClients)) {
    EXPECT_NE(line.find(": out of descriptors"), std::string::npos) << line;
  }
  // Once descriptors are to be had again, clients are served as before.
  std::string text;
  EXPECT_EQ(ClientRecord(9, &text), CallResult::kTrue);
  EXPECT_EQ(text, "record 9");
}

}  // namespace
}  // namespace search_rpc
