// Which call gets the next road: the one place where the server's calls wait for an engine.
//
// A call is heavy when it asks for more rows than a page (a search's length beyond
// kPageRows, a negative one included: the engine reads it unsigned) and small otherwise:
// every call the main program makes (a page of rows, a record, an image, a glyph, a sound)
// is small. Whole-dictionary replies cost hundreds of times a page, so heavy calls share a
// part of the roads, and small calls never wait behind them.
//
// Invariant, whenever the mutex is free:
//   - at most `roads` calls run; at most heavy_roads() of them are heavy, which is a quarter of
//     the roads (at least one), so that with two roads or more one is always left to small
//     calls; a heavy call's cost is mostly the system's (mapping, copying, sending megabytes),
//     which slows every road's thread, so its share is kept below what its road count says;
//   - at most one heavy call of each client address runs;
//   - no call waits while a road is free that it may take.
// Roads are handed out in turn across client addresses (each address with a call that may
// start gets one road per round), and within one address to its calls first come first
// served among those that may start: a heavy call that must wait does not hold up the small
// calls that came after it.
//
// A waiting call ends in one of three ways besides getting its road: a heavy call that finds
// none within its wait answers FALSE (TimedOut); one whose session is closed to make room for
// a newcomer is Cancel()led; and Stop() cancels every waiting call and each one that comes
// after, so that a stopping server runs no more work than it already has under way.
#ifndef ETOVASK_SEARCH_RPC_ROAD_SCHEDULER_H_
#define ETOVASK_SEARCH_RPC_ROAD_SCHEDULER_H_

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <list>
#include <map>
#include <mutex>
#include <string>

#include "search/rpc/stubs.h"

namespace search_rpc {

// The rows of one result page of the main program: what it asks every search for.
inline constexpr uint32_t kPageRows = 3;

// True for a call that asks for more than a page of rows.
bool IsHeavyCall(uint16_t opnum, const ProcedureArgs& args);

class RoadScheduler {
 public:
  using Clock = std::chrono::steady_clock;

  // One call's place in the line. A session keeps one for all its calls, and it must outlive
  // every Wait, Done and Cancel made with it.
  class Ticket {
   public:
    Ticket() = default;
    Ticket(const Ticket&) = delete;
    Ticket& operator=(const Ticket&) = delete;

   private:
    friend class RoadScheduler;
    enum class State { kIdle, kWaiting, kRunning, kCancelled };
    State state = State::kIdle;
    std::string address;
    bool heavy = false;
    uint64_t arrival = 0;  // the order calls came in, for first come first served
    // Cancelled before it began to wait: its next Wait ends at once.
    bool cancel_next = false;
    std::condition_variable turn;
  };

  enum class Outcome { kRunning, kTimedOut, kCancelled };

  explicit RoadScheduler(size_t roads);
  RoadScheduler(const RoadScheduler&) = delete;
  RoadScheduler& operator=(const RoadScheduler&) = delete;

  size_t roads() const { return roads_; }
  size_t heavy_roads() const { return heavy_roads_; }

  // Waits until the call may run on a road (kRunning: call Done when it has finished), until
  // `deadline` passes for a heavy call (kTimedOut; small calls wait for their turn however
  // long it takes), or until it is cancelled. The ticket must be idle.
  Outcome Wait(Ticket* ticket, const std::string& address, bool heavy,
               Clock::time_point deadline);
  // Gives back the road of a call that Wait let run.
  void Done(Ticket* ticket);
  // Ends the call's wait with kCancelled; a ticket that is not waiting yet has its next Wait
  // end so at once. A running call is left to run (its session sees it was closed).
  void Cancel(Ticket* ticket);
  // Cancels every waiting call, and every call that waits from now on.
  void Stop();

  // What runs now, for tests and the log.
  size_t running() const;
  size_t running_heavy() const;
  size_t waiting() const;

 private:
  // An address's calls: those waiting, and whether one of its heavy calls runs.
  struct Line {
    std::deque<Ticket*> small;
    std::deque<Ticket*> heavy;
    bool heavy_running = false;
    bool in_turn = false;  // it has calls waiting, and its place in turn_ is turn_at
    std::list<std::string>::iterator turn_at;
  };

  // Gives free roads to waiting calls, address by address in turn. The mutex is held.
  void HandOut();
  // Puts the line in turn_ (at the end) when it has calls waiting and is not there, takes it
  // out when it has none, and drops it when nothing is left of it. The mutex is held.
  void Settle(std::map<std::string, Line>::iterator at);
  // The call of `line` that may start now, or null. The mutex is held.
  Ticket* Next(const Line& line) const;
  // Takes a waiting ticket out of its line (dropping the line when nothing is left of it).
  void Remove(Ticket* ticket);

  const size_t roads_;
  const size_t heavy_roads_;
  mutable std::mutex mutex_;
  bool stopped_ = false;
  size_t running_ = 0;
  size_t running_heavy_ = 0;
  size_t waiting_ = 0;  // tickets in the lines
  uint64_t arrivals_ = 0;
  // Addresses with a call waiting or a heavy call running.
  std::map<std::string, Line> lines_;
  // The addresses with calls waiting, in turn: the first whose call may start gets the next
  // free road and goes to the end. An address comes in at the end.
  std::list<std::string> turn_;
};

}  // namespace search_rpc

#endif  // ETOVASK_SEARCH_RPC_ROAD_SCHEDULER_H_
