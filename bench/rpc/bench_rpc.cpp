// The wire layer against the physical limit of this machine's loopback. Each CASE/ours makes
// real calls through the server library on 127.0.0.1; CASE/reference moves exactly the same
// byte counts each way over a raw TCP connection to an echo server that does no work at all.
//
//   RecordFetch    procedure 7 through the dictionary server over the local engine
//                  (canned: the same reply bytes without the engine; handler_only: the
//                  server's engine and handler work alone, without the wire)
//   PageImage      procedure 9 answering a 300 KB image
//   Searches8      procedure 2 from 8 clients at once (Threads(8)); items/s is searches/s
//                  (handler_only: the same searches on the server's engines from 8 threads,
//                  without the wire, which shows how the engines scale across cores; canned:
//                  the same reply bytes without the engine)
//
// The reference uses the same socket options (TCP_NODELAY) and one server thread per client,
// as the server library does.
#include <benchmark/benchmark.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <filesystem>
#include <algorithm>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "search/local_road.h"
#include "search/rpc/pdu.h"
#include "search/rpc/rpc_client.h"
#include "search/rpc/rpc_server.h"
#include "search/rpc/stubs.h"
#include "tests/search/dictionary_fixture.h"
#include "tools/dictserver/road_handler.h"

namespace {

using search_rpc::ByteReply;
using search_rpc::CallResult;
using search_rpc::TextReply;

constexpr size_t kPageBytes = 300 * 1024;

// Answers procedure 9 with a fixed page and forwards everything else to the dictionary road.
// Record kCanned answers with a copy of record kMa's document made once, and the reading
// kCannedReading with a copy of the answer to "ma3", so that the wire layer can be timed apart
// from the engine (RecordFetch/canned and Searches8/canned: same bytes as their ours).
constexpr int32_t kCanned = -2;
constexpr std::u16string_view kCannedReading = u"canned";

class BenchHandler : public dictserver::RoadHandler {
 public:
  using RoadHandler::RoadHandler;
  bool RemoteGetImageBuff(int32_t, ByteReply* reply) override {
    reply->present = true;
    reply->bytes.assign(kPageBytes, 0x5a);
    return true;
  }
  bool RemoteGetRecord(int32_t record, TextReply* reply) override {
    if (record != kCanned) return RoadHandler::RemoteGetRecord(record, reply);
    std::call_once(canned_once_, [this] { RoadHandler::RemoteGetRecord(velsearch_test::kMa, &canned_); });
    *reply = canned_;
    return true;
  }
  bool RemoteSearchPinYin(const std::u16string& reading, int32_t start, int32_t length,
                          TextReply* reply) override {
    if (reading != kCannedReading) {
      return RoadHandler::RemoteSearchPinYin(reading, start, length, reply);
    }
    std::call_once(canned_search_once_, [&] {
      RoadHandler::RemoteSearchPinYin(u"ma3", start, length, &canned_search_);
    });
    *reply = canned_search_;
    return true;
  }

 private:
  std::once_flag canned_once_, canned_search_once_;
  TextReply canned_, canned_search_;
};

// Everything the benchmarks share, built once: the fixture dictionary, the server and an echo.
struct World {
  World() {
    char pattern[] = "/tmp/bench-rpc-XXXXXX";
    folder = mkdtemp(pattern);
    velsearch_test::DictionaryFolders dict;
    velsearch_test::BuildDictionary(folder, &dict);
    dictionary = std::u16string(dict.dict.begin(), dict.dict.end());
    std::string error;
    server.Listen("127.0.0.1", 0, &error);
    server.Start();
    StartEcho();
  }
  ~World() {
    server.Stop();
    shutdown(echo_fd, SHUT_RDWR);
    close(echo_fd);
    echo_thread.join();
    std::filesystem::remove_all(folder);
  }

  // The echo reads a 4-byte reply size and the rest of a request of the given size, then writes
  // that many bytes back: the same traffic as a call, with no protocol work on either side.
  void StartEcho() {
    echo_fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(echo_fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa);
    listen(echo_fd, 16);
    socklen_t len = sizeof sa;
    getsockname(echo_fd, reinterpret_cast<sockaddr*>(&sa), &len);
    echo_port = ntohs(sa.sin_port);
    echo_thread = std::thread([this] {
      std::vector<std::thread> workers;
      for (;;) {
        const int fd = accept(echo_fd, nullptr, nullptr);
        if (fd < 0) break;
        workers.emplace_back([fd] {
          const int one = 1;
          setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
          std::vector<uint8_t> buffer(1 << 20);
          for (;;) {
            uint32_t sizes[2];  // request size, reply size
            if (!ReadAll(fd, sizes, sizeof sizes)) break;
            if (!ReadAll(fd, buffer.data(), sizes[0] - sizeof sizes)) break;
            if (!WriteAll(fd, buffer.data(), sizes[1])) break;
          }
          close(fd);
        });
      }
      for (auto& w : workers) w.join();
    });
  }

  static bool ReadAll(int fd, void* p, size_t n) {
    auto* b = static_cast<uint8_t*>(p);
    while (n > 0) {
      const ssize_t r = recv(fd, b, n, 0);
      if (r <= 0) return false;
      b += r;
      n -= static_cast<size_t>(r);
    }
    return true;
  }
  static bool WriteAll(int fd, const void* p, size_t n) {
    const auto* b = static_cast<const uint8_t*>(p);
    while (n > 0) {
      const ssize_t r = send(fd, b, n, MSG_NOSIGNAL);
      if (r <= 0) return false;
      b += r;
      n -= static_cast<size_t>(r);
    }
    return true;
  }

  std::string folder;
  // As dictserver serves: requests lease engines from a pool of one per core, opened on demand
  // (after the constructor has built the dictionary).
  std::u16string dictionary;
  BenchHandler handler{[this]() -> std::unique_ptr<velsearch::SearchRoad> {
                         auto road = std::make_unique<velsearch::LocalRoad>();
                         road->Initial(dictionary);
                         return road;
                       },
                       std::max(1u, std::thread::hardware_concurrency())};
  search_rpc::RpcServer server{&handler};
  int echo_fd = -1;
  uint16_t echo_port = 0;
  std::thread echo_thread;
};

World& TheWorld() {
  static World* world = new World();  // lives until exit: benchmark threads may still use it
  return *world;
}

// Wire bytes of one call each way: the request PDU and the reply's fragments.
struct Traffic {
  size_t request = 0;
  size_t reply = 0;
};

Traffic Measure(uint16_t opnum, const std::vector<uint8_t>& request_stub,
                const std::vector<uint8_t>& reply_stub) {
  Traffic t;
  t.request = search_rpc::BuildRequest(1, 0, opnum, request_stub, search_rpc::kDefaultMaxFrag).size();
  t.reply = search_rpc::BuildResponse(1, 0, reply_stub, search_rpc::kDefaultMaxFrag).size();
  return t;
}

class EchoClient {
 public:
  explicit EchoClient(uint16_t port) {
    fd_ = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_port = htons(port);
    sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    connect(fd_, reinterpret_cast<sockaddr*>(&sa), sizeof sa);
    const int one = 1;
    setsockopt(fd_, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  }
  ~EchoClient() { close(fd_); }
  bool RoundTrip(const Traffic& t) {
    std::vector<uint8_t>& b = buffer_;
    b.assign(std::max(t.request, t.reply) + 8, 0);
    const uint32_t sizes[2] = {static_cast<uint32_t>(std::max<size_t>(t.request, 8)),
                               static_cast<uint32_t>(t.reply)};
    std::memcpy(b.data(), sizes, sizeof sizes);
    return World::WriteAll(fd_, b.data(), sizes[0]) && World::ReadAll(fd_, b.data(), t.reply);
  }

 private:
  int fd_;
  std::vector<uint8_t> buffer_;
};

void RecordFetchOurs(benchmark::State& state) {
  search_rpc::SearchServerClient client;
  client.BindTo("127.0.0.1", TheWorld().server.port());
  TextReply reply;
  for (auto _ : state) {
    if (client.RemoteGetRecord(velsearch_test::kMa, &reply) != CallResult::kTrue) {
      state.SkipWithError(client.last_error().c_str());
      break;
    }
  }
  state.counters["reply_units"] = static_cast<double>(reply.units.size());
}

void RecordFetchCanned(benchmark::State& state) {
  search_rpc::SearchServerClient client;
  client.BindTo("127.0.0.1", TheWorld().server.port());
  TextReply reply;
  for (auto _ : state) {
    if (client.RemoteGetRecord(kCanned, &reply) != CallResult::kTrue) {
      state.SkipWithError(client.last_error().c_str());
      break;
    }
  }
  state.counters["reply_units"] = static_cast<double>(reply.units.size());
}

// The server's own work on a record request, without the wire: what the engine and the
// handler cost of RecordFetch/ours (not a ratio; it has no reference).
void RecordFetchHandlerOnly(benchmark::State& state) {
  TextReply reply;
  for (auto _ : state) {
    reply = TextReply{};
    if (!TheWorld().handler.RemoteGetRecord(velsearch_test::kMa, &reply)) {
      state.SkipWithError("no record");
      break;
    }
    benchmark::DoNotOptimize(reply.units.data());
  }
}

// The same for one pinyin search (single thread): the engine's share of Searches8/ours.
void SearchHandlerOnly(benchmark::State& state) {
  TextReply reply;
  for (auto _ : state) {
    reply = TextReply{};
    if (!TheWorld().handler.RemoteSearchPinYin(u"ma3", 0, 3, &reply)) {
      state.SkipWithError("search failed");
      break;
    }
    benchmark::DoNotOptimize(reply.units.data());
  }
  state.SetItemsProcessed(state.iterations());
}

Traffic RecordTraffic() {
  search_rpc::SearchServerClient client;
  client.BindTo("127.0.0.1", TheWorld().server.port());
  TextReply reply;
  client.RemoteGetRecord(velsearch_test::kMa, &reply);
  search_rpc::ProcedureArgs args;
  args.longs[0] = velsearch_test::kMa;
  return Measure(search_rpc::kRemoteGetRecord,
                 search_rpc::MarshalRequest(search_rpc::kRemoteGetRecord, args),
                 search_rpc::MarshalTextReply(true, reply));
}

void RecordFetchReference(benchmark::State& state) {
  const Traffic traffic = RecordTraffic();
  EchoClient echo(TheWorld().echo_port);
  for (auto _ : state) {
    if (!echo.RoundTrip(traffic)) {
      state.SkipWithError("echo failed");
      break;
    }
  }
}

void PageImageOurs(benchmark::State& state) {
  search_rpc::SearchServerClient client;
  client.BindTo("127.0.0.1", TheWorld().server.port());
  ByteReply reply;
  for (auto _ : state) {
    if (client.RemoteGetImageBuff(594, &reply) != CallResult::kTrue) {
      state.SkipWithError(client.last_error().c_str());
      break;
    }
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kPageBytes));
}

void PageImageReference(benchmark::State& state) {
  search_rpc::ProcedureArgs args;
  args.longs[0] = 594;
  ByteReply page{true, std::vector<uint8_t>(kPageBytes, 0x5a)};
  const Traffic traffic = Measure(search_rpc::kRemoteGetImageBuff,
                                  search_rpc::MarshalRequest(search_rpc::kRemoteGetImageBuff, args),
                                  search_rpc::MarshalByteReply(true, page));
  EchoClient echo(TheWorld().echo_port);
  for (auto _ : state) {
    if (!echo.RoundTrip(traffic)) {
      state.SkipWithError("echo failed");
      break;
    }
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kPageBytes));
}

void Searches8(benchmark::State& state, std::u16string_view reading) {
  search_rpc::SearchServerClient client;
  client.BindTo("127.0.0.1", TheWorld().server.port());
  TextReply reply;
  const std::u16string text(reading);
  for (auto _ : state) {
    if (client.RemoteSearchPinYin(text, 0, 3, &reply) != CallResult::kTrue) {
      state.SkipWithError(client.last_error().c_str());
      break;
    }
  }
  state.SetItemsProcessed(state.iterations());
}

void Searches8Ours(benchmark::State& state) { Searches8(state, u"ma3"); }
void Searches8Canned(benchmark::State& state) { Searches8(state, kCannedReading); }

void Searches8Reference(benchmark::State& state) {
  static const Traffic traffic = [] {
    search_rpc::SearchServerClient client;
    client.BindTo("127.0.0.1", TheWorld().server.port());
    TextReply reply;
    client.RemoteSearchPinYin(u"ma3", 0, 3, &reply);
    search_rpc::ProcedureArgs args;
    args.text = u"ma3";
    args.longs[1] = 3;
    return Measure(search_rpc::kRemoteSearchPinYin,
                   search_rpc::MarshalRequest(search_rpc::kRemoteSearchPinYin, args),
                   search_rpc::MarshalTextReply(true, reply));
  }();
  EchoClient echo(TheWorld().echo_port);
  for (auto _ : state) {
    if (!echo.RoundTrip(traffic)) {
      state.SkipWithError("echo failed");
      break;
    }
  }
  state.SetItemsProcessed(state.iterations());
}

}  // namespace

BENCHMARK(RecordFetchOurs)->Name("RecordFetch/ours")->UseRealTime();
BENCHMARK(RecordFetchReference)->Name("RecordFetch/reference")->UseRealTime();
BENCHMARK(RecordFetchCanned)->Name("RecordFetch/canned")->UseRealTime();
BENCHMARK(RecordFetchHandlerOnly)->Name("RecordFetch/handler_only")->UseRealTime();
BENCHMARK(PageImageOurs)->Name("PageImage/ours")->UseRealTime();
BENCHMARK(PageImageReference)->Name("PageImage/reference")->UseRealTime();
BENCHMARK(SearchHandlerOnly)->Name("Searches8/handler_only_1thread")->UseRealTime();
BENCHMARK(SearchHandlerOnly)->Name("Searches8/handler_only")->Threads(8)->UseRealTime();
BENCHMARK(Searches8Ours)->Name("Searches8/ours")->Threads(8)->UseRealTime();
BENCHMARK(Searches8Reference)->Name("Searches8/reference")->Threads(8)->UseRealTime();
BENCHMARK(Searches8Canned)->Name("Searches8/canned")->Threads(8)->UseRealTime();

// Ours and the reference run interleaved, repetition by repetition in random order, so that a
// machine whose load changes during the run weighs on both sides alike; compare the medians.
// Arguments given on the command line take precedence over these defaults.
int main(int argc, char** argv) {
  std::vector<char*> args(argv, argv + argc);
  std::string repetitions = "--benchmark_repetitions=7";
  std::string interleave = "--benchmark_enable_random_interleaving=true";
  auto given = [&](std::string_view flag) {
    return std::any_of(args.begin() + 1, args.end(),
                       [&](const char* a) { return std::string_view(a).starts_with(flag); });
  };
  if (!given("--benchmark_repetitions")) args.push_back(repetitions.data());
  if (!given("--benchmark_enable_random_interleaving")) args.push_back(interleave.data());
  int count = static_cast<int>(args.size());
  benchmark::Initialize(&count, args.data());
  if (benchmark::ReportUnrecognizedArguments(count, args.data())) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
