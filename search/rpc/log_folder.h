// What a server tells its operator, with floods folded: a client that is refused hundreds of
// times a second must not bury the log (nor spend the server's time writing it), and neither
// must hundreds of clients each refused a few times.
//
// Each event has a kind: a text naming what happened and to which address, which is also how
// its summary line starts ("refused 127.0.0.1: cannot start its session"). The first event of a
// kind is said at once, in full; further events of that kind within the next second are only
// counted, and when the second is over one line says how many there were ("refused 127.0.0.1:
// cannot start its session, 412 times in the last second"), and while the flood goes on, a
// count line a second is all it costs. A kind that stays quiet for a whole second is
// forgotten, so its next event is said at once again.
//
// The whole log says at most kLinesPerWindow lines a second, whatever the number of kinds. Past
// that, an event of a kind not said in this second, and a kind's summary, go into its group's
// count instead, said as one line per group when the second ends ("and 187 more addresses:
// refused 9412 times in the last second"; those lines are the first of the next second's);
// the kind is forgotten, so it is said in full when there is room again. While memory lasts, no event goes uncounted: every event is in exactly one full
// line, one kind's summary or one group's count; one that finds no memory is lost, never thrown.
//
// Safe for several threads at once. Times are passed in, so tests need no clock.
#ifndef ETOVASK_SEARCH_RPC_LOG_FOLDER_H_
#define ETOVASK_SEARCH_RPC_LOG_FOLDER_H_

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <string>

namespace search_rpc {

class LogFolder {
 public:
  using Clock = std::chrono::steady_clock;
  using Sink = std::function<void(const std::string&)>;
  static constexpr Clock::duration kWindow = std::chrono::seconds(1);
  // Lines said in one window (a second) at most, the groups' counts of the window before
  // included (those are said even past it).
  static constexpr uint64_t kLinesPerWindow = 10;

  // An empty sink says nothing (and counts nothing).
  explicit LogFolder(Sink sink) : sink_(std::move(sink)) {}

  // One event of `kind`: `line` is said now, unless the kind was said within the last window;
  // then the event is counted for the kind's summary. When the window's lines are spent, the
  // event is counted in `group`, which is written as its count line says it ("addresses:
  // refused" gives "and 187 more addresses: refused 9412 times in the last second"). An empty
  // group is the kind's first word said of addresses, as the server's kinds are written (a
  // verb, the client's address, why).
  // Never throws: when memory runs out, the event is lost.
  void Report(const std::string& kind, const std::string& line, Clock::time_point now,
              const std::string& group = {}) noexcept;
  // Says the summaries whose window has ended by `now` (every pending one when `all`), and
  // forgets the kinds that were quiet through a whole window.
  void Flush(Clock::time_point now, bool all = false) noexcept;
  // When the next window ends (Flush then has something to do); Clock::time_point::max() when
  // no kind is being watched and no group counts.
  Clock::time_point NextDue() const;

 private:
  struct Watch {
    Clock::time_point since;  // when the window began (the last line said for the kind)
    uint64_t folded = 0;      // events counted, not said, since then
    std::string group;
  };
  struct Group {
    std::set<std::string> kinds;  // the kinds whose events it counts in this window
    uint64_t events = 0;
  };

  // The mutex is held by all of these.
  // Begins a new window of lines when the current one has ended by `now` (every group's count
  // said first), or at once when `all`.
  void Roll(Clock::time_point now, bool all);
  bool HasRoom() const { return lines_ < kLinesPerWindow; }
  void Say(const std::string& line);
  // Says the kind's summary, or counts it in its group when the window's lines are spent.
  void SayOrCountSummary(const std::string& kind, const Watch& watch, bool all);
  void SayGroups();

  Sink sink_;
  mutable std::mutex mutex_;
  std::map<std::string, Watch> watches_;
  Clock::time_point window_start_{};  // the window of lines: when it began
  bool window_open_ = false;
  uint64_t lines_ = 0;  // said in it
  std::map<std::string, Group> groups_;
};

}  // namespace search_rpc

#endif  // ETOVASK_SEARCH_RPC_LOG_FOLDER_H_
