// dictserver: serves a dictionary folder over SearchServer, so that the control's network road
// can be run and tested against the same data as its local road.
//
//   dictserver DICTFOLDER [--address A] [--port N] [--roads N]
//
// It listens on 127.0.0.1 unless told otherwise, on ETOVASK_RPC_PORT or 11000 (--port 0 picks a
// free port), prints "listening on A:PORT" once it accepts calls, and runs until SIGINT or
// SIGTERM. While it runs it holds the named event that tells the uninstaller a server is up.
// --roads sets how many engines may answer at once (default: one per core).
#include <signal.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <thread>

#include "platform/named_lock.h"
#include "platform/text.h"
#include "search/local_road.h"
#include "search/rpc/rpc_server.h"
#include "tools/dictserver/road_handler.h"

namespace {

constexpr const char* kServerEvent = "Zqs_Server_Event_Wait_For_Teminate";

int Usage() {
  std::fprintf(stderr, "usage: dictserver DICTFOLDER [--address A] [--port N] [--roads N]\n");
  return 2;
}

bool ParsePort(const char* text, uint16_t* port) {
  if (text == nullptr || *text == '\0') return false;
  char* end = nullptr;
  const long v = std::strtol(text, &end, 10);
  if (*end != '\0' || v < 0 || v > 65535) return false;
  *port = static_cast<uint16_t>(v);
  return true;
}

bool ParseCount(const char* text, unsigned max, unsigned* count) {
  if (text == nullptr || *text < '0' || *text > '9') return false;
  char* end = nullptr;
  const unsigned long v = std::strtoul(text, &end, 10);
  if (*end != '\0' || v < 1 || v > max) return false;
  *count = static_cast<unsigned>(v);
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  std::string folder, address = "127.0.0.1";
  uint16_t port = search_rpc::kSearchServerPort;
  unsigned roads = std::max(1u, std::thread::hardware_concurrency());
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
      if (!ParseCount(argv[++i], 1024, &roads)) return Usage();
    } else if (folder.empty() && !arg.starts_with("-")) {
      folder = arg;
    } else {
      return Usage();
    }
  }
  if (folder.empty()) return Usage();
  if (!folder.ends_with('/')) folder += '/';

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
  dictserver::RoadHandler handler(make_road, roads);
  handler.Warm();

  auto event = platform::NamedLock::Hold(kServerEvent);
  if (!event) {
    std::fprintf(stderr, "dictserver: cannot hold \"%s\" in %s\n", kServerEvent,
                 platform::LockDirectory().c_str());
    return 1;
  }

  search_rpc::RpcServer server(&handler);
  std::string error;
  if (!server.Listen(address, port, &error)) {
    std::fprintf(stderr, "dictserver: %s\n", error.c_str());
    return 1;
  }
  server.Start();
  std::printf("listening on %s:%u\n", address.c_str(), static_cast<unsigned>(server.port()));
  std::fflush(stdout);

  int signal_number = 0;
  sigwait(&stop, &signal_number);
  server.Stop();
  return 0;
}
