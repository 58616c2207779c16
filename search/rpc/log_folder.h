// What a server tells its operator, with floods folded: a client that is refused hundreds of
// times a second must not bury the log (nor spend the server's time writing it).
//
// Each event has a kind: a text naming what happened and to which address, which is also how
// its summary line starts ("refused 127.0.0.1: cannot start its session"). The first event of a
// kind is said at once, in full; further events of that kind within the next second are only
// counted, and when the second is over one line says how many there were ("refused 127.0.0.1:
// cannot start its session, 412 times in the last second"). A kind that stays quiet for a whole
// second is forgotten, so its next event is said at once again. So each kind costs at most one
// full line and one summary line a second, and no event goes uncounted.
//
// Safe for several threads at once. Times are passed in, so tests need no clock.
#ifndef ETOVASK_SEARCH_RPC_LOG_FOLDER_H_
#define ETOVASK_SEARCH_RPC_LOG_FOLDER_H_

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <string>

namespace search_rpc {

class LogFolder {
 public:
  using Clock = std::chrono::steady_clock;
  using Sink = std::function<void(const std::string&)>;
  static constexpr Clock::duration kWindow = std::chrono::seconds(1);

  // An empty sink says nothing (and counts nothing).
  explicit LogFolder(Sink sink) : sink_(std::move(sink)) {}

  // One event of `kind`: `line` is said now, unless the kind was said within the last window;
  // then the event is counted for the kind's summary.
  void Report(const std::string& kind, const std::string& line, Clock::time_point now);
  // Says the summaries whose window has ended by `now` (every pending one when `all`), and
  // forgets the kinds that were quiet through a whole window.
  void Flush(Clock::time_point now, bool all = false);
  // When the next window ends (Flush then has something to do); Clock::time_point::max() when
  // no kind is being watched.
  Clock::time_point NextDue() const;

 private:
  struct Watch {
    Clock::time_point since;  // when the window began (the last line said for the kind)
    uint64_t folded = 0;      // events counted, not said, since then
  };

  // Says the kind's summary (the mutex is held).
  void SaySummary(const std::string& kind, uint64_t folded);

  Sink sink_;
  mutable std::mutex mutex_;
  std::map<std::string, Watch> watches_;
};

}  // namespace search_rpc

#endif  // ETOVASK_SEARCH_RPC_LOG_FOLDER_H_
