// Which call gets the next road: the one place where the server's calls wait for an engine.
//
// The rule: a call is light until it has itself worked kQuantum (its own thread's processor
// time, which a loaded machine does not stretch); from then on it is costly, wherever it came
// from: it gives its light road to the next light call and runs on where it cannot hold light
// calls up (the server lowers its thread's priority; see Watch). A call for more rows than a
// page is costly from its start and waits for the costly share: a quarter of the roads, one
// per address. What came before never makes a call costly; it only orders the waiting calls:
// addresses with no calls found costly of late first, then those with a few, then those with
// many (an eighth of their calls: their light calls take at most half the light roads), each
// group least served first (decayed road time), first come first served within an address.
//
// Invariant, whenever the mutex is free:
//   - at most `roads` light calls run, and none of them has worked kQuantum or more (as far as
//     the last look of Watch saw, a few milliseconds ago at most); of them at most half the
//     roads for addresses with a call found costly of late, and those start only while fewer
//     than twice `roads` costly calls run (calls found costly run on however long they take:
//     so many run at most, and another address's first is all that may come beside them);
//   - a call for more than a page starts only while fewer than costly_roads() costly calls run
//     and none of its address's; a call found costly while it runs is counted with them from
//     then on, and so holds the next ones back;
//   - no call waits while it may start;
//   - each address with a call waiting is on the waiting list, and no other.
// Giving a road back (Done, GiveBack), cancelling and stopping allocate nothing, so none of
// them can throw; a call that cannot get its memory fails in Wait (std::bad_alloc) and leaves
// the accounting as it was.
//
// A waiting call ends in one of three ways besides getting its road: a costly call that finds
// none before its deadline answers FALSE (kTimedOut); one whose session is closed (to make
// room, or because its client hung up) is Cancel()led or found abandoned; and Stop() cancels
// every waiting call and each one that comes after, so that a stopping server runs no more work
// than it already has under way.
#ifndef ETOVASK_SEARCH_RPC_ROAD_SCHEDULER_H_
#define ETOVASK_SEARCH_RPC_ROAD_SCHEDULER_H_

#include <sys/types.h>
#include <time.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <algorithm>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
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

  // The work after which a call is costly: hundreds of the main program's pages.
  static constexpr Clock::duration kQuantum = std::chrono::milliseconds(20);
  // How often Watching looks at the light calls' work.
  static constexpr Clock::duration kWatchEvery = std::chrono::milliseconds(3);
  // How fast an address's road time is forgotten: half of it every this long.
  static constexpr Clock::duration kHalfLife = std::chrono::seconds(1);
  // Addresses remembered while nothing of theirs runs or waits; beyond it the longest unseen
  // are forgotten.
  static constexpr size_t kRememberedAddresses = 4096;

  // The engines a server of `roads` light roads keeps ready: a call found costly keeps its
  // engine while its light road goes to another call, so beside the light roads' engines as
  // many again serve those (more are made when calls found costly hold every one of them; at
  // most one call runs per session).
  static size_t EnginesFor(size_t roads) { return 2 * std::max<size_t>(roads, 1); }

  // One call's place in the line. A session keeps one for all its calls, and it must outlive
  // every Wait, Done and Cancel made with it.
  class Ticket {
   public:
    Ticket() = default;
    Ticket(const Ticket&) = delete;
    Ticket& operator=(const Ticket&) = delete;

    // Its call, or its last one, is costly: it asked for more than a page, or worked past
    // the quantum. For any thread.
    bool heavy() const { return costly_.load(std::memory_order_relaxed); }
    // Its call, or its last one, was found costly while it ran (its thread was told so).
    bool demoted() const { return demoted_.load(std::memory_order_relaxed); }
    // Its call runs now, found costly. For any thread.
    bool costly_now() const { return costly_now_.load(std::memory_order_relaxed); }
    // The thread that waited with it last, which runs its call.
    pid_t thread_id() const { return tid_; }

   private:
    friend class RoadScheduler;
    enum class State { kIdle, kWaiting, kRunning, kCancelled };
    State state = State::kIdle;
    bool asks_rows = false;  // it asks for more than a page: costly from its start
    bool light = false;      // it runs on a light road
    bool suspect = false;    // ...for an address with a call found costly of late
    bool was_costly = false; // its session's call before this one was costly
    uint64_t arrival = 0;    // the order calls came in, for first come first served
    // Cancelled before it began to wait: its next Wait ends at once.
    bool cancel_next = false;
    // While it runs: since when, what its address was charged for it when it began, and its
    // thread's work when Watch first saw it.
    Clock::time_point started{};
    Clock::duration estimate{};
    std::optional<Clock::duration> work_start;
    Line* line = nullptr;  // its address's, while it waits or runs
    // Its place in its line's queue while it waits, or among the light calls while it runs.
    Ticket* prev = nullptr;
    Ticket* next = nullptr;
    clockid_t clock{};  // its thread's processor clock
    bool has_clock = false;
    pid_t tid_ = 0;
    std::atomic<bool> costly_{false};
    std::atomic<bool> demoted_{false};
    std::atomic<bool> costly_now_{false};
    std::condition_variable turn;
  };

  enum class Outcome { kRunning, kTimedOut, kCancelled };

  // Reads the work a call's thread has done so far (its processor time); nothing when it
  // cannot be read.
  using Work = std::function<std::optional<Clock::duration>(clockid_t thread_clock)>;
  // Told, under the scheduler's lock, of each call found costly as it runs: the thread that
  // runs it. It must not call the scheduler.
  using OnCostly = std::function<void(pid_t thread)>;

  explicit RoadScheduler(size_t roads, Now now = &Clock::now, Work work = ThreadWork);
  ~RoadScheduler();
  RoadScheduler(const RoadScheduler&) = delete;
  RoadScheduler& operator=(const RoadScheduler&) = delete;

  size_t roads() const { return roads_; }
  size_t heavy_roads() const { return costly_roads_; }
  size_t costly_roads() const { return costly_roads_; }

  // Waits until the call may run on a road (kRunning: call Done when it has finished), until
  // `deadline` passes for a call that asks for more than a page (kTimedOut; light calls wait
  // for their turn however long it takes), or until it is cancelled. `abandoned`, when given,
  // is asked every kAbandonedCheck while the call waits (without the scheduler's lock): true
  // ends the wait with kCancelled, and a road given meanwhile is given back unused. The ticket
  // must be idle; the calling thread is the one that runs the call. Throws std::bad_alloc (the
  // ticket left idle, nothing counted) when it cannot get its memory.
  Outcome Wait(Ticket* ticket, const std::string& address, bool asks_rows,
               Clock::time_point deadline, const std::function<bool()>& abandoned = {});
  // Gives back the road of a call that Wait let run, charging its address the time it held it.
  void Done(Ticket* ticket) noexcept;
  // Gives back, unused and uncharged, the road of a call that is not to run after all.
  void GiveBack(Ticket* ticket) noexcept;
  // Ends the call's wait with kCancelled; a ticket that is not waiting yet has its next Wait
  // end so at once. A running call is left to run (its session sees it was closed).
  void Cancel(Ticket* ticket) noexcept;
  // Cancels every waiting call, and every call that waits from now on; ends Watching.
  void Stop() noexcept;

  // One look at the light calls' work: each that has worked kQuantum since Watch first saw it
  // is costly from now on (on_costly is told its thread) and its road goes to the next light
  // call. Returns how many light calls run.
  size_t Watch();
  // Looks every kWatchEvery while light calls run, until Stop. For a thread of its own.
  void Watching(const OnCostly& on_costly);

  // Whether the address is costly for the room it may take: a costly call of its own runs or
  // waits now, or its calls were found costly of late (see Suspect; with `any_of_late`, one
  // such call is enough). Never whether a call is costly.
  bool Costly(const std::string& address, bool any_of_late = false);

  // Fewer costly calls run than the engines kept beside the light roads' (EnginesFor): a call
  // found costly may run on without its session (closed to make room), and the engines, one per
  // place besides, still suffice.
  bool MayRunOnAlone() const;

  // What runs now, for tests and the log.
  size_t running() const;
  size_t running_light() const;
  size_t running_heavy() const;
  size_t waiting() const;

  static constexpr Clock::duration kAbandonedCheck = std::chrono::milliseconds(100);

  // The processor time of a thread by its clock.
  static std::optional<Clock::duration> ThreadWork(clockid_t thread_clock);

  // A seam for tests: while set, every allocation the scheduler makes fails as an exhausted
  // heap would (Wait throws std::bad_alloc).
  void FailAllocationsForTest(bool fail) { fail_allocations_.store(fail); }

 private:
  // A queue of tickets through their own links: nothing to allocate to join or leave it.
  struct Queue {
    Ticket* head = nullptr;
    Ticket* tail = nullptr;
    size_t size = 0;
    bool empty() const { return head == nullptr; }
    void PushBack(Ticket* t);
    void Erase(Ticket* t);
  };
  // An address: its calls waiting, what runs of it, and what its calls have cost. Road time
  // and counts are kept scaled by Scale() of when they were added, so that decaying them all
  // is never needed to compare them: divided by Scale(now) they are the decayed sums.
  struct Line {
    const std::string* address = nullptr;  // the map's key
    Queue light;             // light calls waiting, in the order they came
    Queue heavy;             // calls for more than a page waiting, in the order they came
    size_t running = 0;
    size_t costly = 0;       // of those running, costly ones
    double served = 0;       // road time taken, charges at start included (seconds, scaled)
    double call_time = 0;    // road time of its finished calls (seconds, scaled)
    double calls = 0;        // how many those were (scaled)
    double found_costly = 0; // its calls found costly as they ran (scaled)
    uint64_t served_at = 0;  // when it was last served, for the order between equals
    Clock::time_point seen{};
    // Its place on the waiting list.
    bool listed = false;
    Line* prev = nullptr;
    Line* next = nullptr;
  };
  using Lines = std::unordered_map<std::string, Line>;

  // The weight of a charge made at t: 2^((t - epoch) / kHalfLife). Moves the epoch (and scales
  // every line down) when the weights grow too large. The mutex is held.
  double Scale(Clock::time_point t) noexcept;
  // The address's road time per call, in seconds; 0 when unknown.
  static double CostPerCall(const Line& line);
  // Puts the line on the waiting list, or takes it off, as its queues say. The mutex is held.
  void Settle(Line* line) noexcept;
  // An address with calls found costly of late: `least` of them, decayed, or more, and an
  // eighth of its calls or more.
  static bool Suspect(const Line& line, double scale, double least = 0.5);
  // The call of `line` that may start now, or null; `scale` is Scale(now). The mutex is held.
  Ticket* Next(const Line& line, double scale) const noexcept;
  // Gives free roads to waiting calls, least served address first. The mutex is held.
  void HandOut() noexcept;
  // Gives the road to a ticket (out of its queue). The mutex is held.
  void Grant(Line* line, Ticket* ticket, Clock::time_point now) noexcept;
  // Takes a road back, charging the call what it took (when `charge`). The mutex is held.
  void Release(Ticket* ticket, bool charge) noexcept;
  // Takes a waiting ticket out of its line. The mutex is held.
  void Remove(Ticket* ticket) noexcept;
  // Makes a running light call costly. The mutex is held.
  void Demote(Ticket* ticket) noexcept;
  // Forgets the longest unseen addresses of which nothing runs or waits, when too many are
  // remembered, `besides` aside. The mutex is held.
  void Forget(const Line* besides);
  Line* LineOf(const std::string& address, Clock::time_point now);
  // Throws std::bad_alloc while the seam says allocations fail.
  void Allocating() const;

  const size_t roads_;
  const size_t costly_roads_;
  const size_t suspect_roads_;
  const size_t costly_cap_;
  const Now now_;
  const Work work_;
  std::atomic<bool> fail_allocations_{false};
  mutable std::mutex mutex_;
  bool stopped_ = false;
  size_t running_light_ = 0;
  size_t running_costly_ = 0;
  size_t running_suspect_ = 0;  // light calls of addresses with a call found costly of late
  size_t waiting_ = 0;        // tickets in the lines
  uint64_t arrivals_ = 0;
  uint64_t grants_ = 0;
  Clock::time_point epoch_;
  Lines lines_;
  Line* listed_ = nullptr;  // the lines with calls waiting
  Queue light_running_;     // the light calls running, for Watch
  const OnCostly* on_costly_ = nullptr;
  std::condition_variable watch_;  // wakes Watching when light calls run, or at Stop
};

}  // namespace search_rpc

#endif  // ETOVASK_SEARCH_RPC_ROAD_SCHEDULER_H_
