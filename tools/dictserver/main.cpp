// dictserver: serves a dictionary folder over SearchServer, so that the control's network road
// can be run and tested against the same data as its local road.
//
//   dictserver DICTFOLDER [--address A] [--port N] [--roads N] [--per-address N]
//              [--reply-memory MIB]
//
// It listens on 127.0.0.1 unless told otherwise, on ETOVASK_RPC_PORT or 11000 (--port 0 picks a
// free port), prints "listening on A:PORT" once it accepts calls, and runs until SIGINT or
// SIGTERM. While it runs it holds the named event that tells the uninstaller a server is up.
//
// --roads caps the light calls that run at once (default: one per core, at most 16); the server
// keeps twice as many engines, since a call found costly keeps its engine while it runs on, and
// each keeps its databases open, so the count is also held to what half the descriptor limit
// leaves room for, and the connection table (64) to what the engines leave. A call is light
// until it has worked 20 ms of its own thread's processor time; then it is costly, gives its
// road to the next light call and runs on at the lowest priority. A call for more rows than a
// page is costly from its start: it runs on at most a quarter of the roads, one per address at
// a time, and answers FALSE when none is free for it within 9.5 s of its request (half a second
// before a client's own call time-out). A free road goes to the client address whose calls have
// taken the least road time of late; a waiting call whose client has gone is dropped unrun (one
// that only shut down its sending side is answered).
// --per-address caps the connections from one client address (default 16); an address at its
// cap makes room by closing its own heavy session, or one idle for a second; a
// connection for which no thread or memory can be had closes the server's session waiting
// longest and tries again
// (session threads have 1 MiB stacks and the malloc arenas are as many as the roads, so that
// an address-space limit leaves room for many clients). --reply-memory is the memory in MiB
// that replies being sent may hold together (default 128): 1 MiB for each place of the table
// is kept for small replies (rows, records, images), which always fit, and a larger reply (a
// whole-dictionary search) that finds no room in the rest answers FALSE. Connections refused
// or closed to make room, clients given up on for not reading, and replies that did not fit are
// reported on stderr with the peer's address, a flood of one kind from one address folded into
// a line a second with its count. So is each database file that calls fail on, with the reason
// (a writer holds it open, it changed while read, ...), folded by file; and, once, that no change
// watch can be had. The whole log keeps to about ten lines a second: past them, addresses and
// files are summed into one count line a second per kind of event.
// A stop signal ends the calls still waiting for a road at once; 1 s after the signal the
// process ends even when a road is still deep in a call.
#include <signal.h>
#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <thread>

#include <unistd.h>

#include "platform/heap.h"
#include "platform/named_lock.h"
#include "platform/text.h"
#include "search/engine/engine_log.h"
#include "search/local_road.h"
#include "search/rpc/rpc_server.h"
#include "tools/dictserver/road_handler.h"

namespace {

constexpr const char* kServerEvent = "Zqs_Server_Event_Wait_For_Teminate";

int Usage() {
  std::fprintf(stderr,
               "usage: dictserver DICTFOLDER [--address A] [--port N] [--roads N] "
               "[--per-address N] [--reply-memory MIB]\n");
  return 2;
}

// Descriptors a road keeps open: one for each database of a dictionary folder.
constexpr unsigned kDescriptorsPerRoad = 6;
// Roads beyond this rarely answer faster (requests are short) and only cost memory.
constexpr unsigned kMaxDefaultRoads = 16;
constexpr unsigned kMaxRoads = 1024;
// Descriptors kept aside from roads and connections: the standard streams, the listening
// socket, the wake-up pipe, the reserve, the server event, and files a road opens for a moment.
constexpr unsigned kOtherDescriptors = 16;
// How long a stop waits for the calls under way: a road in the middle of a whole-dictionary
// search cannot be interrupted, and in a sanitizer build, or at low priority on a busy
// machine, one takes seconds. Ending the process then takes a while too (each thread must be
// scheduled to die, the low-priority ones last), so the grace leaves room for that.
constexpr auto kStopGrace = std::chrono::seconds(1);

// The soft descriptor limit the process started with.
rlim_t DescriptorLimit() {
  rlimit limit{};
  if (getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) return 1u << 20;
  return limit.rlim_cur;
}

// The most roads whose engines' descriptors fit in half the limit: the other half is for
// connections and the rest of the process.
unsigned RoadsWithin(rlim_t descriptors) {
  const rlim_t per_road = search_rpc::RoadScheduler::EnginesFor(1) * kDescriptorsPerRoad;
  return static_cast<unsigned>(std::clamp<rlim_t>(descriptors / 2 / per_road, 1, kMaxRoads));
}

// The most connections that fit beside the roads, so that the connection table is full (and
// makes room for newcomers) before the process runs out of descriptors.
// The descriptors the roads' engines and the rest of the process take.
rlim_t TakenBeside(unsigned roads) {
  return static_cast<rlim_t>(search_rpc::RoadScheduler::EnginesFor(roads)) *
             kDescriptorsPerRoad +
         kOtherDescriptors;
}

size_t ConnectionsWithin(rlim_t descriptors, unsigned roads, size_t wanted) {
  const rlim_t taken = TakenBeside(roads);
  return descriptors > taken ? std::min<size_t>(wanted, descriptors - taken) : 1;
}

// The most newcomers that may wait for a place with what is left beside the connections: none
// when nothing is, so that they are turned away at once rather than by running out.
size_t WaitingWithin(rlim_t descriptors, unsigned roads, size_t connections, size_t wanted) {
  const rlim_t taken = TakenBeside(roads) + connections;
  return descriptors > taken ? std::min<size_t>(wanted, descriptors - taken) : 0;
}

bool ParseCount(const char* text, unsigned max, unsigned* count) {
  if (text == nullptr || *text < '0' || *text > '9') return false;
  char* end = nullptr;
  const unsigned long v = std::strtoul(text, &end, 10);
  if (*end != '\0' || v < 1 || v > max) return false;
  *count = static_cast<unsigned>(v);
  return true;
}

bool ParsePort(const char* text, uint16_t* port) {
  if (text == nullptr || *text == '\0') return false;
  char* end = nullptr;
  const long v = std::strtol(text, &end, 10);
  if (*end != '\0' || v < 0 || v > 65535) return false;
  *port = static_cast<uint16_t>(v);
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  std::string folder, address = "127.0.0.1";
  uint16_t port = search_rpc::kSearchServerPort;
  unsigned roads = 0;  // none asked for: the default
  search_rpc::ServerOptions options;
  if (const char* env = std::getenv(search_rpc::kPortEnvironmentVariable)) {
    if (!ParsePort(env, &port) || port == 0) {
      std::fprintf(stderr, "dictserver: invalid %s\n", search_rpc::kPortEnvironmentVariable);
      return 2;
    }
  }
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--address" && i + 1 < argc) {
      address = argv[++i];
    } else if (arg == "--port" && i + 1 < argc) {
      if (!ParsePort(argv[++i], &port)) return Usage();
    } else if (arg == "--roads" && i + 1 < argc) {
      if (!ParseCount(argv[++i], kMaxRoads, &roads)) return Usage();
    } else if (arg == "--per-address" && i + 1 < argc) {
      unsigned per_address = 0;
      if (!ParseCount(argv[++i], 65536, &per_address)) return Usage();
      options.max_connections_per_address = per_address;
    } else if (arg == "--reply-memory" && i + 1 < argc) {
      unsigned mib = 0;
      if (!ParseCount(argv[++i], 1u << 20, &mib)) return Usage();
      options.reply_budget_bytes = size_t{mib} << 20;
    } else if (folder.empty() && !arg.starts_with("-")) {
      folder = arg;
    } else {
      return Usage();
    }
  }
  if (folder.empty()) return Usage();
  if (!folder.ends_with('/')) folder += '/';

  // A whole-dictionary document and its reply are megabytes each, made and freed by one call,
  // on session threads that each allocate from an arena of their own: left to the allocator's
  // rising thresholds, their room would be kept in the arenas after the call.
  platform::KeepLargeBlocksApart();

  // Block the stop signals before any thread starts, so only sigwait below receives them.
  sigset_t stop;
  sigemptyset(&stop);
  sigaddset(&stop, SIGINT);
  sigaddset(&stop, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &stop, nullptr);

  // One road per request served at once, each with its own engine over the folder; the first
  // is opened now so that a folder that cannot be read shows before the server listens.
  const std::u16string dictionary = platform::Utf8ToUtf16(folder);
  auto make_road = [dictionary]() -> std::unique_ptr<velsearch::SearchRoad> {
    auto road = std::make_unique<velsearch::LocalRoad>();
    road->Initial(dictionary);
    return road;
  };
  const rlim_t descriptors = DescriptorLimit();
  const unsigned fit = RoadsWithin(descriptors);
  if (roads == 0) {
    roads = std::min({std::max(1u, std::thread::hardware_concurrency()), kMaxDefaultRoads, fit});
  } else if (roads > fit) {
    std::fprintf(stderr, "dictserver: --roads %u lowered to %u to stay within the descriptor limit\n",
                 roads, fit);
    roads = fit;
  }
  // Under an address-space limit a few dozen sessions' own pools would leave no room for their
  // stacks or a large reply. At most `roads` calls do the work that allocates at once, so that
  // many pools keep them from contending for one.
  platform::LimitHeapPools(static_cast<int>(roads));
  const size_t connections = ConnectionsWithin(descriptors, roads, options.max_connections);
  if (connections < options.max_connections) {
    std::fprintf(stderr, "dictserver: at most %zu connections at once, to stay within the "
                 "descriptor limit\n", connections);
    options.max_connections = connections;
  }
  options.waiting_newcomers =
      WaitingWithin(descriptors, roads, connections, options.waiting_newcomers);
  const search_rpc::ReplyBudget budget(options.reply_budget_bytes, options.max_connections);
  if (budget.room() < search_rpc::ReplyBudget::kSmallReply) {
    std::fprintf(stderr, "dictserver: --reply-memory leaves nothing beside the %zu MiB kept "
                 "for small replies: every reply larger than 1 MiB will answer FALSE\n",
                 options.max_connections);
  }
  options.roads = roads;
  // Engines for the light roads and as many calls found costly are made ahead; more, up to one
  // per connection, only when calls found costly hold all of those.
  const size_t engines = search_rpc::RoadScheduler::EnginesFor(roads);
  dictserver::RoadHandler handler(make_road, engines + options.max_connections, engines);
  options.log = [](const std::string& line) {
    std::fprintf(stderr, "dictserver: %s\n", line.c_str());
  };
  search_rpc::RpcServer server(&handler, options);
  // What the engines say of their files (not served, and why; no change watch) goes into the
  // server's log, folded and bounded with the rest. From the first road on, which opens the
  // files.
  SetEngineLogSink([&server](const std::string& kind, const std::string& line) {
    try {
      server.Log(kind, line, "files: not served");
    } catch (const std::bad_alloc&) {
      // No memory for the group's name: the line is not said.
    }
  });
  try {
    handler.Warm();
  } catch (const std::exception& e) {
    std::fprintf(stderr, "dictserver: cannot open %s: %s\n", folder.c_str(), e.what());
    SetEngineLogSink(nullptr);
    return 1;
  }

  auto event = platform::NamedLock::Hold(kServerEvent);
  if (!event) {
    std::fprintf(stderr, "dictserver: cannot hold \"%s\" in %s\n", kServerEvent,
                 platform::LockDirectory().c_str());
    SetEngineLogSink(nullptr);
    return 1;
  }

  std::string error;
  if (!server.Listen(address, port, &error)) {
    std::fprintf(stderr, "dictserver: %s\n", error.c_str());
    SetEngineLogSink(nullptr);
    return 1;
  }
  try {
    server.Start();
  } catch (const std::exception& e) {
    std::fprintf(stderr, "dictserver: cannot start serving: %s\n", e.what());
    SetEngineLogSink(nullptr);
    return 1;
  }
  std::printf("listening on %s:%u\n", address.c_str(), static_cast<unsigned>(server.port()));
  std::fflush(stdout);
  // The other roads are opened while the first serves, so that no client's call waits while
  // one is (a user's first record took most of a second under a flood on a fresh server).
  // Without a thread for it (no memory), the roads are opened by the first calls instead.
  std::thread warming;
  try {
    warming = std::thread([&handler] { handler.WarmAll(); });
  } catch (const std::exception&) {
  }

  int signal_number = 0;
  sigwait(&stop, &signal_number);
  // Whatever the calls under way still need, the process ends within the grace; without a
  // thread to keep the time (no memory for one), it ends now.
  try {
    std::thread([] {
      std::this_thread::sleep_for(kStopGrace);
      std::fprintf(stderr, "dictserver: calls still under way %lld s after the stop signal; "
                   "ending without them\n", static_cast<long long>(kStopGrace.count()));
      _exit(0);
    }).detach();
  } catch (const std::exception&) {
    std::fprintf(stderr, "dictserver: no thread to wait for the calls under way; ending now\n");
    _exit(0);
  }
  server.Stop();
  if (warming.joinable()) warming.join();
  SetEngineLogSink(nullptr);
  return 0;
}
