#include "search/engine/engine_log.h"

#include <atomic>
#include <memory>
#include <mutex>

namespace {

struct Log {
  std::mutex mutex;  // guards sink
  std::shared_ptr<const EngineLogSink> sink;
  std::atomic<bool> wanted{false};
};

// Never destroyed: engines destroyed at exit may still have something to say.
Log& TheLog() {
  static Log* log = new Log;
  return *log;
}

}  // namespace

void SetEngineLogSink(EngineLogSink sink) {
  Log& log = TheLog();
  std::shared_ptr<const EngineLogSink> fresh;
  if (sink) fresh = std::make_shared<const EngineLogSink>(std::move(sink));
  std::lock_guard<std::mutex> lock(log.mutex);
  log.wanted.store(fresh != nullptr, std::memory_order_relaxed);
  log.sink = std::move(fresh);
}

bool EngineLogWanted() { return TheLog().wanted.load(std::memory_order_relaxed); }

void EngineLog(const std::string& kind, const std::string& line) {
  Log& log = TheLog();
  std::shared_ptr<const EngineLogSink> sink;
  {
    std::lock_guard<std::mutex> lock(log.mutex);
    sink = log.sink;
  }
  // Called without the lock: the sink may take its own.
  if (sink != nullptr) (*sink)(kind, line);
}

void EngineLogNotServed(const std::string& path, std::string_view why) {
  if (!EngineLogWanted()) return;
  std::string line = "not serving " + path + ": ";
  line += why;
  // Folded by file and reason: a reason that changes is said at once (a call that read the
  // file as a writer began, then the writer that holds it open).
  EngineLog(line, line);
}
