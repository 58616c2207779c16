// Which call gets the next road: the one place where the server's calls wait for an engine.
//
// Roads are shared by what calls cost, measured as the time they held a road, never by how
// many calls an address makes or how many rows they ask for. Per client address the scheduler
// keeps a decayed sum of the road time its calls took (half of it forgotten every kHalfLife),
// its recent cost per call and the recent share of its calls that were costly (of those that
// asked for a page or less: pages). A free road goes to the waiting address that has taken the
// least road time; a call is charged its address's cost per call when it gets its road, and
// what it really took when it gives the road back, so that an address cannot take every free
// road at once before its calls are counted.
//
// A page is costly when it works for kCostlyCall or more on its road: the processor time it
// took, where the server measures it (a session's first pages; see Ticket::wants_work), else
// the time it held the road, since on a loaded machine a user's page may hold its road for a
// hundred milliseconds and work for one. A call runs under the heavy
// share when it asks for more rows than a page (a search's length beyond kPageRows, a negative
// one included: the engine reads it unsigned); or, for a session that has had kPagesToKnow
// pages, when its last kPagesToKnow pages were all costly; or, for a session with fewer (a
// fresh connection), when more than half of its address's recent pages were costly. A page of
// rows that costs hundreds of milliseconds is then treated as what it is, while a user's page
// that the machine happened to slow down once, or a light caller behind a costly caller's
// address, is not; a first page of kPlainlyCostly or more tells at once. The rows only estimate
// a call's cost for an address not known yet (no page, or one that was costly but not plainly
// so, where kPagesToKnow tell): its calls are probes, and probes together
// take at most half the roads, so that many new addresses at once (each with costly pages)
// leave half the roads to the addresses already known, while a user is known by one page.
// Before its first page is done, a new address is judged by what new addresses' first pages of
// the same procedure have cost: a search of a kind whose first pages were mostly costly runs
// under the heavy share (so a flood of fresh addresses, each costly once, takes a quarter of
// the roads, not half); any other page of such a kind is a probe, and so is a search before
// any new address's first page of it is done, or while half or more of those were costly; any
// other waits with the known addresses' calls, so that a user whose first call comes in a flood of new costly addresses (a record,
// say) is not held behind them.
//
// Invariant, whenever the mutex is free:
//   - at most `roads` calls run; at most heavy_roads() of them under the heavy share, which is
//     a quarter of the roads (at least one), so that with two roads or more one is always left
//     to the others; a heavy call's cost is mostly the system's (mapping, copying, sending
//     megabytes), which slows every road's thread, so its share is kept below its road count;
//     at most probe_roads() of them are probes (half the roads, at least one);
//   - at most one heavy-share call of each client address runs;
//   - no call waits while a road is free that it may take;
//   - each address with calls that may start is in the turn of its kind (known, probe, heavy)
//     under the key (road time taken, when it was last served), and nowhere else.
// Within one address its calls of one kind go first come first served, and a heavy-share call
// that must wait does not hold up the address's other calls.
//
// A waiting call ends in one of three ways besides getting its road: a heavy-share call that
// finds none before its deadline answers FALSE (TimedOut); one whose session is closed (to
// make room, or because its client hung up) is Cancel()led or found abandoned; and Stop()
// cancels every waiting call and each one that comes after, so that a stopping server runs no
// more work than it already has under way.
#ifndef ETOVASK_SEARCH_RPC_ROAD_SCHEDULER_H_
#define ETOVASK_SEARCH_RPC_ROAD_SCHEDULER_H_

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <tuple>
#include <unordered_map>

#include "search/rpc/stubs.h"

namespace search_rpc {

// The rows of one result page of the main program: what it asks every search for.
inline constexpr uint32_t kPageRows = 3;

// True for a search: a call that asks for rows, from a start and up to a length.
bool IsSearch(uint16_t opnum);

// True for a call that asks for more than a page of rows.
bool IsHeavyCall(uint16_t opnum, const ProcedureArgs& args);

class RoadScheduler {
  struct Line;

 public:
  using Clock = std::chrono::steady_clock;
  using Now = std::function<Clock::time_point()>;

  // A call of a page that works this long or more is costly: hundreds of the main program's.
  static constexpr Clock::duration kCostlyCall = std::chrono::milliseconds(20);
  // Pages after which a session, or an address, is judged by what its own pages cost.
  static constexpr uint32_t kPagesToKnow = 2;
  // A first page this costly tells at once: no slowed-down page of a user's takes this long.
  static constexpr Clock::duration kPlainlyCostly = 4 * kCostlyCall;
  // How fast an address's road time is forgotten: half of it every this long.
  static constexpr Clock::duration kHalfLife = std::chrono::seconds(1);
  // Addresses remembered while nothing of theirs runs or waits; beyond it the longest unseen
  // are forgotten (their next call is a probe again).
  static constexpr size_t kRememberedAddresses = 4096;

  // One call's place in the line. A session keeps one for all its calls, and it must outlive
  // every Wait, Done and Cancel made with it.
  class Ticket {
   public:
    Ticket() = default;
    Ticket(const Ticket&) = delete;
    Ticket& operator=(const Ticket&) = delete;

    // Its call, or its last one, runs (or waits) under the heavy share. For any thread.
    bool heavy() const { return heavy_share_.load(std::memory_order_relaxed); }
    // The work of its next page is wanted (see Done): one of its session's first kPagesToKnow
    // pages, by which a fresh connection, and a new address, are judged alone. Later pages are
    // judged by the road time they held, two in a row, which a loaded machine seldom stretches
    // past kCostlyCall for a user's pages; reading the work costs a system call a page. For the
    // session's own thread.
    bool wants_work() const { return pages < kPagesToKnow; }

   private:
    friend class RoadScheduler;
    enum class State { kIdle, kWaiting, kRunning, kCancelled };
    State state = State::kIdle;
    std::string address;
    bool asks_rows = false;  // it asks for more than a page
    bool probe = false;      // it runs for an address with no finished call
    // A page of an address not known yet whose procedure's first pages of new addresses have
    // been cheap: it waits with the known addresses' calls, not among the probes.
    bool vouched = false;
    std::optional<uint16_t> procedure;
    uint64_t arrival = 0;    // the order calls came in, for first come first served
    // Cancelled before it began to wait: its next Wait ends at once.
    bool cancel_next = false;
    // While it runs: since when, and what its address was charged for it when it began.
    Clock::time_point started{};
    Clock::duration estimate{};
    // The session's pages so far (up to kPagesToKnow), and how many of its last were costly.
    uint32_t pages = 0;
    uint32_t costly_in_row = 0;
    Line* line = nullptr;  // its address's, while it waits or runs
    std::atomic<bool> heavy_share_{false};
    std::condition_variable turn;
  };

  enum class Outcome { kRunning, kTimedOut, kCancelled };

  explicit RoadScheduler(size_t roads, Now now = &Clock::now);
  RoadScheduler(const RoadScheduler&) = delete;
  RoadScheduler& operator=(const RoadScheduler&) = delete;

  size_t roads() const { return roads_; }
  size_t heavy_roads() const { return heavy_roads_; }
  size_t probe_roads() const { return probe_roads_; }

  // Waits until the call may run on a road (kRunning: call Done when it has finished), until
  // `deadline` passes for a heavy-share call (kTimedOut; other calls wait for their turn
  // however long it takes), or until it is cancelled. `abandoned`, when given, is asked every
  // kAbandonedCheck while the call waits (without the scheduler's lock): true ends the wait
  // with kCancelled, and a road given meanwhile is given back unused. asks_rows: the call asks
  // for more than a page. The ticket must be idle.
  // `procedure`, when given, is the call's: what the first pages of new addresses cost by
  // procedure is what a new address's page is judged by before its own cost is known.
  Outcome Wait(Ticket* ticket, const std::string& address, bool asks_rows,
               Clock::time_point deadline, const std::function<bool()>& abandoned = {},
               std::optional<uint16_t> procedure = std::nullopt);
  // Gives back the road of a call that Wait let run, charging its address the time it held it.
  // `worked`, when given, is the processor time the call took on its road: what tells a costly
  // page, since a loaded machine stretches a page's road time but not its work.
  void Done(Ticket* ticket, std::optional<Clock::duration> worked = std::nullopt);
  // Gives back, unused and uncharged, the road of a call that is not to run after all.
  void GiveBack(Ticket* ticket);
  // Ends the call's wait with kCancelled; a ticket that is not waiting yet has its next Wait
  // end so at once. A running call is left to run (its session sees it was closed).
  void Cancel(Ticket* ticket);
  // Cancels every waiting call, and every call that waits from now on.
  void Stop();

  // What is known of an address's calls: whether it is known (see above), and whether more
  // than half of its recent pages were costly (never before kPagesToKnow pages).
  struct Standing {
    bool known = false;
    bool costly = false;
  };
  Standing StandingOf(const std::string& address) const;
  bool IsCostly(const std::string& address) const { return StandingOf(address).costly; }

  // What runs now, for tests and the log.
  size_t running() const;
  size_t running_heavy() const;
  size_t waiting() const;

  static constexpr Clock::duration kAbandonedCheck = std::chrono::milliseconds(100);

 private:
  // The turns an address may stand in: calls of an address with a finished call, probes, and
  // heavy-share calls.
  enum Kind { kKnown, kProbe, kHeavy, kKinds };
  // (road time taken, when last served, the line): the smallest is served first.
  using Key = std::tuple<double, uint64_t, Line*>;
  // An address: its calls waiting, what runs of it, and what its calls have cost. Road time
  // and counts are kept scaled by Scale() of when they were added, so that decaying them all
  // is never needed to compare them: divided by Scale(now) they are the decayed sums.
  struct Line {
    const std::string* address = nullptr;  // the map's key
    std::deque<Ticket*> small;  // calls of a page, in the order they came
    std::deque<Ticket*> heavy;  // heavy-share calls, in the order they came
    size_t running = 0;
    bool heavy_running = false;
    uint32_t pages = 0;      // pages finished, up to kPagesToKnow
    Clock::duration first{};  // what its first page took
    double served = 0;       // road time taken, charges at start included (seconds, scaled)
    double page_cost = 0;    // road time of its finished pages (seconds, scaled)
    double page_calls = 0;   // how many those were (scaled)
    double costly_pages = 0; // how many of those were costly (scaled)
    uint64_t served_at = 0;  // when it was last served, for the order between equals
    Clock::time_point seen{};
    bool in[kKinds] = {false, false, false};
    std::set<Key>::iterator at[kKinds];
  };
  using Lines = std::unordered_map<std::string, Line>;
  // The first pages of new addresses that called one procedure, and how many of those were
  // costly (both scaled as a line's counts).
  struct FirstPages {
    double calls = 0;
    double costly = 0;
    uint64_t costly_seen = 0;  // costly ones in all, not decayed
  };
  // A new address's page of `procedure` is a probe: for a search (which can be made to cost much
  // by what it asks), unless most of new addresses' first pages of it were cheap; for any other
  // kind (a record, an image, a glyph or a sound costs what its kind does), when FoundCostly.
  // The mutex is held.
  bool Suspect(uint16_t procedure) const;
  // Most of the first pages of new addresses calling `procedure` were costly (two at least):
  // a new address's search of it runs under the heavy share. The mutex is held.
  bool FoundCostly(uint16_t procedure) const;

  // The weight of a charge made at t: 2^((t - epoch) / kHalfLife). Moves the epoch (and scales
  // every line down) when the weights grow too large. The mutex is held.
  double Scale(Clock::time_point t);
  // The address's cost per page, in seconds; 0 when unknown. The mutex is held.
  static double CostPerCall(const Line& line);
  static bool Known(const Line& line) {
    return line.pages >= kPagesToKnow ||
           (line.pages == 1 && (line.first < kCostlyCall || line.first >= kPlainlyCostly));
  }
  static bool Costly(const Line& line);
  // The page of this ticket runs under the heavy share. The mutex is held.
  static bool CostlyPage(const Ticket& ticket, const Line& line);
  // Puts the line in the turns it belongs in now, under its current key, and drops it from
  // the others. The mutex is held.
  void Settle(Line* line);
  // The call of `line` that may start now in turn `kind`, or null. The mutex is held.
  Ticket* Next(const Line& line, Kind kind) const;
  // Gives free roads to waiting calls, least served address first. The mutex is held.
  void HandOut();
  // Gives the road to a waiting ticket, which leaves its line. The mutex is held.
  void Grant(Line* line, Ticket* ticket, Clock::time_point now);
  // Takes a road back, charging the call what it took (when `charge`), its page judged by
  // `worked` when given (see Done). The mutex is held.
  void Release(Ticket* ticket, bool charge, std::optional<Clock::duration> worked = {});
  // Takes a waiting ticket out of its line. The mutex is held.
  void Remove(Ticket* ticket);
  // Forgets the longest unseen addresses of which nothing runs or waits, when too many are
  // remembered, `besides` aside. The mutex is held.
  void Forget(const Line* besides);
  Line* LineOf(const std::string& address, Clock::time_point now);

  const size_t roads_;
  const size_t heavy_roads_;
  const size_t probe_roads_;
  const Now now_;
  mutable std::mutex mutex_;
  bool stopped_ = false;
  size_t running_ = 0;
  size_t running_heavy_ = 0;
  size_t running_probes_ = 0;
  size_t waiting_ = 0;  // tickets in the lines
  uint64_t arrivals_ = 0;
  uint64_t grants_ = 0;
  Clock::time_point epoch_;
  Lines lines_;
  std::set<Key> turns_[kKinds];
  std::unordered_map<uint16_t, FirstPages> first_pages_;
};

}  // namespace search_rpc

#endif  // ETOVASK_SEARCH_RPC_ROAD_SCHEDULER_H_
