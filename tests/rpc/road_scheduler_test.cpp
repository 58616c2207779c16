// The sharing rule on its own: which calls are heavy, who gets a free road, and who gives up a
// place to a newcomer. Calls are threads that wait as the server's sessions do.
#include <gtest/gtest.h>
#include <pthread.h>

#include <atomic>
#include <chrono>
#include <initializer_list>
#include <memory>
#include <mutex>
#include <new>
#include <optional>
#include <algorithm>
#include <string>
#include <thread>
#include <vector>

#include "search/rpc/road_scheduler.h"
#include "search/rpc/room_rule.h"
#include "search/rpc/waiting_room.h"

namespace search_rpc {
namespace {

using namespace std::chrono_literals;
using Outcome = RoadScheduler::Outcome;

TEST(IsHeavyCall, ASearchForMoreThanAPageIsHeavyAndNothingElseIs) {
  struct Case {
    uint16_t opnum;
    int32_t longs[3];
    bool heavy;
  };
  const Case cases[] = {
      {kRemoteSearchPinYin, {0, 3}, false},
      {kRemoteSearchPinYin, {40000, 3}, false},  // far in, still a page
      {kRemoteSearchPinYin, {0, 4}, true},
      {kRemoteSearchPinYin, {0, 1000000}, true},
      {kRemoteSearchPinYin, {0, -1}, true},  // the engine reads it unsigned: every row
      {kRemoteSearchZhuYin, {0, 1000}, true},
      {kRemoteSearchWord, {0x7f, 0, 3}, false},  // transform, start, length
      {kRemoteSearchWord, {3, 0, 50}, true},
      {kRemoteSearchWordPage, {0, 0, 30}, true},
      {kRemoteSearchRadStroke, {0, 3}, false},
      {kRemoteSearchStroke, {0, 100}, true},
      {kRemoteSearchOrder, {0, 100}, true},
      {kRemoteSearchYinDu, {0, 100}, true},
      {kRemoteSearchXunDu, {0, 2}, false},
      {kRemoteUnusedSearch, {0, 100}, true},
      {kRemoteGetRecord, {1000000}, false},
      {kRemoteGetImageBuff, {-1}, false},
      {kRemoteGetHeadBuff, {1000000}, false},
      {kRemoteGetJapanVoice, {}, false},
      {kProcedureCount, {0, 100}, false},
  };
  for (const Case& c : cases) {
    ProcedureArgs args;
    std::copy(std::begin(c.longs), std::end(c.longs), args.longs);
    EXPECT_EQ(IsHeavyCall(c.opnum, args), c.heavy)
        << "procedure " << c.opnum << " " << c.longs[0] << " " << c.longs[1] << " " << c.longs[2];
  }
}

// How long a test waits for another thread to get somewhere: only a fault costs it all, however
// slowly a loaded machine runs.
constexpr std::chrono::seconds kPatience{60};

// The work of the calls' threads as the tests set it, by each thread's processor clock: a call
// "works" exactly as long as its test says, however busy the machine.
class FakeWork {
 public:
  RoadScheduler::Work Work() {
    return [this](clockid_t clock) -> std::optional<RoadScheduler::Clock::duration> {
      std::lock_guard<std::mutex> lock(mutex_);
      for (const auto& [c, work] : works_) {
        if (c == clock) return work;
      }
      return RoadScheduler::Clock::duration::zero();
    };
  }
  // Sets the work of the calling thread so far.
  void Set(std::chrono::milliseconds work) {
    clockid_t clock{};
    ASSERT_EQ(pthread_getcpuclockid(pthread_self(), &clock), 0);
    SetFor(clock, work);
  }
  void SetFor(clockid_t clock, std::chrono::milliseconds work) {
    std::lock_guard<std::mutex> lock(mutex_);
    for (auto& [c, w] : works_) {
      if (c == clock) {
        w = work;
        return;
      }
    }
    works_.emplace_back(clock, work);
  }

 private:
  std::mutex mutex_;
  std::vector<std::pair<clockid_t, RoadScheduler::Clock::duration>> works_;
};

// Calls that wait on a scheduler as sessions do, each on its own thread, and record the order
// in which they got their roads. A call holds its road until Finish().
class Calls {
 public:
  explicit Calls(RoadScheduler* roads, FakeWork* work = nullptr) : roads_(roads), work_(work) {}
  ~Calls() {
    for (auto& c : calls_) {
      c->finish = true;
      if (c->thread.joinable()) c->thread.join();
    }
  }

  // Starts a call and returns once it runs or waits, so that calls arrive in the order started.
  size_t Start(const std::string& address, bool heavy,
               std::chrono::milliseconds wait = std::chrono::hours(1)) {
    const size_t before = roads_->running() + roads_->waiting();
    auto call = std::make_unique<Call>();
    Call* c = call.get();
    c->address = address;
    c->heavy = heavy;
    const size_t id = calls_.size();
    calls_.push_back(std::move(call));
    c->thread = std::thread([this, c, id, wait] {
      pthread_getcpuclockid(pthread_self(), &c->clock);
      const Outcome outcome =
          roads_->Wait(&c->ticket, c->address, c->heavy, RoadScheduler::Clock::now() + wait);
      {
        std::lock_guard<std::mutex> lock(mutex_);
        c->outcome = outcome;
        if (outcome == Outcome::kRunning) order_.push_back(id);
      }
      if (outcome != Outcome::kRunning) return;
      while (!c->finish.load()) std::this_thread::sleep_for(1ms);
      roads_->Done(&c->ticket);
    });
    for (const auto until = std::chrono::steady_clock::now() + kPatience;
         roads_->running() + roads_->waiting() == before && !Ended(id) &&
         std::chrono::steady_clock::now() < until;) {
      std::this_thread::sleep_for(1ms);
    }
    return id;
  }
  // Lets a running call give its road back, and waits until it has.
  void Finish(size_t id) {
    calls_[id]->finish = true;
    if (calls_[id]->thread.joinable()) calls_[id]->thread.join();
  }
  // Finishes every call that runs, again and again, until `count` calls have run in all.
  void FinishAll(size_t count) {
    for (size_t finished = 0; finished < count;) {
      const std::vector<size_t> order = Order(finished + 1);
      if (order.size() <= finished) return;
      for (size_t i = finished; i < order.size(); ++i) Finish(order[i]);
      finished = order.size();
    }
  }
  void Cancel(size_t id) { roads_->Cancel(&calls_[id]->ticket); }
  // Sets the work the calls' threads have done (see FakeWork).
  void SetWork(const std::vector<size_t>& ids, std::chrono::milliseconds work) {
    for (size_t id : ids) work_->SetFor(calls_[id]->clock, work);
  }
  // The calls that got a road, in the order they got it, waiting (kPatience at most) for
  // `count`.
  std::vector<size_t> Order(size_t count) {
    for (const auto until = std::chrono::steady_clock::now() + kPatience;
         std::chrono::steady_clock::now() < until;) {
      {
        std::lock_guard<std::mutex> lock(mutex_);
        if (order_.size() >= count) return order_;
      }
      std::this_thread::sleep_for(1ms);
    }
    std::lock_guard<std::mutex> lock(mutex_);
    return order_;
  }
  std::optional<Outcome> OutcomeOf(size_t id) {
    for (const auto until = std::chrono::steady_clock::now() + kPatience;
         !Ended(id) && std::chrono::steady_clock::now() < until;) {
      std::this_thread::sleep_for(1ms);
    }
    std::lock_guard<std::mutex> lock(mutex_);
    return calls_[id]->outcome;
  }

 private:
  struct Call {
    std::string address;
    bool heavy = false;
    RoadScheduler::Ticket ticket;
    std::thread thread;
    std::atomic<bool> finish{false};
    std::optional<Outcome> outcome;
    clockid_t clock{};  // its thread's, set before it waits
  };
  bool Ended(size_t id) {
    std::lock_guard<std::mutex> lock(mutex_);
    return calls_[id]->outcome.has_value();
  }

  RoadScheduler* roads_;
  FakeWork* work_;
  std::mutex mutex_;
  std::vector<std::unique_ptr<Call>> calls_;
  std::vector<size_t> order_;
};

TEST(RoadScheduler, HeavyCallsTakeAQuarterOfTheRoadsAndOnePerAddress) {
  struct Case {
    size_t roads;
    size_t heavy_roads;
  };
  for (const Case c : {Case{1, 1}, Case{2, 1}, Case{4, 1}, Case{8, 2}, Case{9, 2}, Case{16, 4}}) {
    RoadScheduler roads(c.roads);
    EXPECT_EQ(roads.heavy_roads(), c.heavy_roads) << c.roads;
  }

  RoadScheduler roads(16);
  Calls calls(&roads);
  // Two heavy calls from each of five addresses: one per address, four in all.
  for (int round = 0; round < 2; ++round) {
    for (int a = 2; a <= 6; ++a) calls.Start("127.0.0." + std::to_string(a), true);
  }
  // (Calls that get their roads together may tell so in any order.)
  auto running = [&](size_t n) {
    std::vector<size_t> order = calls.Order(n);
    std::sort(order.begin(), order.end());
    return order;
  };
  EXPECT_EQ(running(4), (std::vector<size_t>{0, 1, 2, 3}));
  EXPECT_EQ(roads.running_heavy(), 4u);
  // The other roads are small calls' own.
  std::vector<size_t> small;
  for (int i = 0; i < 4; ++i) small.push_back(calls.Start("127.0.0.1", false));
  EXPECT_EQ(running(8), (std::vector<size_t>{0, 1, 2, 3, 10, 11, 12, 13}));
  EXPECT_EQ(roads.running(), 8u);
  // A small call that finishes lets no heavy one in.
  calls.Finish(small[0]);
  EXPECT_EQ(roads.running(), 7u);
  EXPECT_EQ(roads.running_heavy(), 4u);
  // A heavy call that finishes lets in the fifth address's first, which has waited longest,
  // not the second call of its own address.
  calls.Finish(0);
  EXPECT_EQ(calls.Order(9).back(), 4u);
  EXPECT_EQ(roads.running_heavy(), 4u);
  // Every call that waited runs in the end.
  calls.FinishAll(14);
  EXPECT_EQ(calls.Order(14).size(), 14u);
  EXPECT_EQ(roads.running() + roads.waiting(), 0u);
}

TEST(RoadScheduler, RoadsGoToAddressesInTurnAndFirstComeFirstServedWithinOne) {
  RoadScheduler roads(1);
  Calls calls(&roads);
  const size_t holder = calls.Start("127.0.0.9", false);
  // Three calls from .1 before one from .2 and one from .3.
  const size_t a1 = calls.Start("127.0.0.1", false);
  const size_t a2 = calls.Start("127.0.0.1", false);
  const size_t a3 = calls.Start("127.0.0.1", false);
  const size_t b1 = calls.Start("127.0.0.2", false);
  const size_t c1 = calls.Start("127.0.0.3", false);
  calls.Finish(holder);
  std::vector<size_t> order;
  for (size_t n = 2; n <= 6; ++n) {
    order = calls.Order(n);
    ASSERT_EQ(order.size(), n);
    calls.Finish(order.back());
  }
  // After .9 (served last): .1, .2, .3 in turn, then .1's others in the order they came.
  EXPECT_EQ(order, (std::vector<size_t>{holder, a1, b1, c1, a2, a3}));
}

TEST(RoadScheduler, AHeavyCallWaitingDoesNotHoldUpSmallCallsBehindIt) {
  RoadScheduler roads(2);
  Calls calls(&roads);
  const size_t heavy = calls.Start("127.0.0.1", true);  // the one heavy road
  const size_t waiting_heavy = calls.Start("127.0.0.1", true, 200ms);
  const size_t small = calls.Start("127.0.0.1", false);
  EXPECT_EQ(calls.Order(2), (std::vector<size_t>{heavy, small}));
  // The heavy call that found no road in its time answers so.
  EXPECT_EQ(calls.OutcomeOf(waiting_heavy), Outcome::kTimedOut);
  calls.Finish(heavy);
  calls.Finish(small);
  EXPECT_EQ(roads.running(), 0u);
}

TEST(RoadScheduler, CancelAndStopEndWaitsAndNothingElse) {
  RoadScheduler roads(1);
  Calls calls(&roads);
  const size_t running = calls.Start("127.0.0.1", false);
  const size_t running_heavy = calls.Start("127.0.0.5", true);  // the costly share's one
  const size_t cancelled = calls.Start("127.0.0.2", false);
  const size_t stopped_small = calls.Start("127.0.0.3", false);
  const size_t stopped_heavy = calls.Start("127.0.0.4", true);
  calls.Cancel(cancelled);
  EXPECT_EQ(calls.OutcomeOf(cancelled), Outcome::kCancelled);
  calls.Cancel(running);  // running: left to run
  EXPECT_EQ(roads.running(), 2u);
  roads.Stop();
  EXPECT_EQ(calls.OutcomeOf(stopped_small), Outcome::kCancelled);
  EXPECT_EQ(calls.OutcomeOf(stopped_heavy), Outcome::kCancelled);
  calls.Finish(running);
  calls.Finish(running_heavy);
  EXPECT_EQ(roads.running(), 0u);
  // After the stop no call runs, and a ticket cancelled before it waits ends its wait at once.
  const size_t late = calls.Start("127.0.0.1", false);
  EXPECT_EQ(calls.OutcomeOf(late), Outcome::kCancelled);
  RoadScheduler fresh(1);
  RoadScheduler::Ticket ticket;
  fresh.Cancel(&ticket);
  EXPECT_EQ(fresh.Wait(&ticket, "127.0.0.1", false, RoadScheduler::Clock::now() + 1h),
            Outcome::kCancelled);
  EXPECT_EQ(fresh.Wait(&ticket, "127.0.0.1", false, RoadScheduler::Clock::now() + 1h),
            Outcome::kRunning);
  fresh.Done(&ticket);
}

// A clock for the roads' time that moves only when told, so that what calls cost is exact.
class FakeClock {
 public:
  RoadScheduler::Now Now() {
    return [this] { return RoadScheduler::Clock::time_point(std::chrono::nanoseconds(ns_.load())); };
  }
  void Advance(std::chrono::nanoseconds d) { ns_ += d.count(); }

 private:
  std::atomic<int64_t> ns_{std::chrono::nanoseconds(std::chrono::hours(1)).count()};
};

// Runs one call of `address` that takes `took` on the fake clock; the road must be free.
void RunCall(RoadScheduler* roads, FakeClock* clock, RoadScheduler::Ticket* ticket,
             const std::string& address, bool asks_rows, std::chrono::milliseconds took) {
  ASSERT_EQ(roads->Wait(ticket, address, asks_rows, RoadScheduler::Clock::now() + 1h),
            Outcome::kRunning);
  clock->Advance(took);
  roads->Done(ticket);
}

// Gives the address a history: calls that took these times, one after another on one session.
void Pages(RoadScheduler* roads, FakeClock* clock, const std::string& address,
           std::initializer_list<std::chrono::milliseconds> took) {
  RoadScheduler::Ticket ticket;
  for (const auto t : took) RunCall(roads, clock, &ticket, address, false, t);
}

// A call is costly by its own work while it runs, whatever came before it on its connection
// or from its address: each pattern of cheap (c) and costly (C) calls is judged call by call,
// and a costly one gives its road to a user's call that waits, while it runs on.
TEST(RoadScheduler, EachCallIsJudgedByItsOwnWorkWhileItRuns) {
  struct Case {
    const char* name;
    const char* calls;  // c: works 1 ms; C: works 30 ms, past the quantum
    bool fresh;         // a fresh ticket (connection) for every call
    int addresses;      // the calls come from this many addresses in turn
  };
  const Case cases[] = {
      {"cheap and costly alternating", "cCcCcCcC", false, 1},
      {"two cheap first", "ccCcCcC", false, 1},
      {"a fresh connection per costly call", "CccCccCcc", true, 1},
      {"many addresses", "ccCcCcCcCcCcC", false, 13},
      {"costly ones in a row", "CCCCc", false, 1},
  };
  for (const Case& c : cases) {
    FakeClock clock;
    FakeWork work;
    RoadScheduler roads(1, clock.Now(), work.Work());
    RoadScheduler::Ticket kept;
    std::vector<std::string> judged;
    int n = 0;
    for (const char* call = c.calls; *call != '\0'; ++call, ++n) {
      const bool costly = *call == 'C';
      const std::string address = "127.0.1." + std::to_string(n % c.addresses);
      RoadScheduler::Ticket fresh;
      RoadScheduler::Ticket* ticket = c.fresh ? &fresh : &kept;
      ASSERT_EQ(roads.Wait(ticket, address, false, RoadScheduler::Clock::now() + 1h),
                Outcome::kRunning)
          << c.name;
      EXPECT_FALSE(ticket->heavy()) << c.name << ": every call starts light";
      // A user's record waits for the one road meanwhile.
      std::atomic<bool> user_ran{false};
      std::thread user([&] {
        RoadScheduler::Ticket t;
        if (roads.Wait(&t, "127.0.0.2", false, RoadScheduler::Clock::now() + 1h) ==
            Outcome::kRunning) {
          user_ran = true;
          roads.Done(&t);
        }
      });
      for (int i = 0; i < 30000 && roads.waiting() == 0; ++i) std::this_thread::sleep_for(1ms);
      ASSERT_EQ(roads.waiting(), 1u) << c.name;
      work.Set(0ms);
      roads.Watch();  // its first look
      work.Set(costly ? 30ms : 1ms);
      roads.Watch();
      judged.push_back(ticket->heavy() ? "C" : "c");
      if (costly) {
        // The user had the road while the costly call still runs.
        user.join();
        EXPECT_TRUE(user_ran.load()) << c.name;
        EXPECT_TRUE(ticket->demoted()) << c.name;
        roads.Done(ticket);
      } else {
        EXPECT_FALSE(user_ran.load()) << c.name;
        roads.Done(ticket);
        user.join();
        EXPECT_TRUE(user_ran.load()) << c.name;
      }
      EXPECT_EQ(roads.running() + roads.waiting(), 0u) << c.name;
      work.Set(0ms);
    }
    std::string all;
    for (const std::string& j : judged) all += j;
    EXPECT_EQ(all, c.calls) << c.name;
  }
}

// Calls found costly count with those that asked for more than a page: while they fill the
// costly share, such a call waits; light roads stay the light calls', and light and costly
// calls together never take more engines than there are.
TEST(RoadScheduler, CallsFoundCostlyHoldBackTheCostlyShareAndNeverTheLightRoads) {
  FakeWork work;
  RoadScheduler roads(4, &RoadScheduler::Clock::now, work.Work());
  ASSERT_EQ(roads.costly_roads(), 1u);
  Calls calls(&roads, &work);
  // Light calls whose threads work past the quantum, four at a time from addresses new each
  // time: each four found costly leave the light roads to the next four, however many run on.
  std::vector<size_t> costly;
  for (int round = 0; round < 3; ++round) {
    std::vector<size_t> these;
    for (int i = 0; i < 4; ++i) {
      these.push_back(calls.Start("127.0.0." + std::to_string(10 + 4 * round + i), false));
    }
    EXPECT_EQ(roads.running_light(), 4u);
    EXPECT_EQ(roads.waiting(), 0u);
    roads.Watch();
    calls.SetWork(these, 30ms);
    roads.Watch();
    EXPECT_EQ(roads.running_light(), 0u);
    EXPECT_EQ(roads.running_heavy(), 4u * (round + 1));
    costly.insert(costly.end(), these.begin(), these.end());
  }
  // A light call runs at once beside them; a whole-dictionary search waits, the costly share
  // being more than full, until they are done.
  const size_t light = calls.Start("127.0.0.1", false);
  EXPECT_EQ(roads.running_light(), 1u);
  const size_t heavy = calls.Start("127.0.0.9", true);
  EXPECT_EQ(roads.waiting(), 1u);
  for (size_t i = 0; i + 1 < costly.size(); ++i) calls.Finish(costly[i]);
  EXPECT_EQ(roads.waiting(), 1u) << "one costly call still runs";
  calls.Finish(costly.back());
  EXPECT_EQ(calls.Order(14).back(), heavy);
  EXPECT_EQ(roads.running_heavy(), 1u);
  calls.Finish(light);
  calls.Finish(heavy);
  EXPECT_EQ(roads.running() + roads.waiting(), 0u);
}

// An address whose calls were found costly of late stands behind the others for its light
// calls, which take at most half the light roads at once: every call spends up to a quantum on
// a light road before it is found costly, and a flood of such callers would spend them all.
TEST(RoadScheduler, AddressesWhoseCallsWereFoundCostlyTakeHalfTheLightRoadsAfterTheOthers) {
  FakeClock clock;
  FakeWork work;
  RoadScheduler roads(4, clock.Now(), work.Work());
  Calls calls(&roads, &work);
  // .2 and .3 each have two calls found costly; they run on.
  std::vector<size_t> found;
  for (const char* address : {"127.0.0.2", "127.0.0.3", "127.0.0.2", "127.0.0.3"}) {
    found.push_back(calls.Start(address, false));
  }
  roads.Watch();
  calls.SetWork(found, 30ms);
  roads.Watch();
  ASSERT_EQ(roads.running_heavy(), 4u);
  // Their light calls take two of the four light roads; a third waits though two are free.
  std::vector<size_t> theirs;
  for (int i = 0; i < 3; ++i) theirs.push_back(calls.Start(i % 2 ? "127.0.0.3" : "127.0.0.2", false));
  EXPECT_EQ(roads.running_light(), 2u);
  EXPECT_EQ(roads.waiting(), 1u);
  // Another address's calls take the free roads at once.
  const size_t a = calls.Start("127.0.0.1", false);
  const size_t b = calls.Start("127.0.0.1", false);
  EXPECT_EQ(roads.running_light(), 4u);
  // With every light road taken, the other address's next call goes before theirs, though it
  // came later.
  const size_t c = calls.Start("127.0.0.1", false);
  calls.Finish(a);
  EXPECT_EQ(calls.Order(9).back(), c);
  // Once the finding is forgotten (half of it every second), they are like any other.
  calls.Finish(theirs[0]);
  EXPECT_EQ(calls.Order(10).back(), theirs[2]);
  clock.Advance(3s);
  calls.Finish(b);
  calls.Finish(c);
  const size_t d = calls.Start("127.0.0.2", false);
  const size_t e = calls.Start("127.0.0.2", false);
  EXPECT_EQ(roads.running_light(), 4u);
  EXPECT_EQ(roads.waiting(), 0u);
  for (size_t id : {theirs[1], theirs[2], d, e}) calls.Finish(id);
  for (size_t id : found) calls.Finish(id);
  EXPECT_EQ(roads.running() + roads.waiting(), 0u);
}

// No memory for a call's place in line fails that call and nothing else: nothing is counted,
// and the scheduler serves the next call as before.
TEST(RoadScheduler, ACallThatCannotGetItsMemoryFailsAloneAndTheCountsStayExact) {
  RoadScheduler roads(1);
  RoadScheduler::Ticket holder, failed, later;
  ASSERT_EQ(roads.Wait(&holder, "127.0.0.1", false, RoadScheduler::Clock::now() + 1h),
            Outcome::kRunning);
  roads.FailAllocationsForTest(true);
  for (const char* address : {"127.0.0.1", "127.0.0.2"}) {
    EXPECT_THROW(roads.Wait(&failed, address, false, RoadScheduler::Clock::now() + 1h),
                 std::bad_alloc)
        << address;
  }
  EXPECT_EQ(roads.running(), 1u);
  EXPECT_EQ(roads.waiting(), 0u);
  // Giving a road back needs no memory.
  roads.Done(&holder);
  EXPECT_EQ(roads.running(), 0u);
  roads.FailAllocationsForTest(false);
  ASSERT_EQ(roads.Wait(&failed, "127.0.0.2", false, RoadScheduler::Clock::now() + 1h),
            Outcome::kRunning);
  roads.Done(&failed);
  ASSERT_EQ(roads.Wait(&later, "127.0.0.3", true, RoadScheduler::Clock::now() + 1h),
            Outcome::kRunning);
  EXPECT_EQ(roads.running_heavy(), 1u);
  roads.Done(&later);
  EXPECT_EQ(roads.running() + roads.waiting() + roads.running_heavy(), 0u);
}

TEST(RoadScheduler, TheAddressThatTookLeastRoadTimeLatelyIsServedFirst) {
  FakeClock clock;
  RoadScheduler roads(1, clock.Now());
  Pages(&roads, &clock, "127.0.0.9", {0ms});
  Pages(&roads, &clock, "127.0.0.2", {100ms});
  Pages(&roads, &clock, "127.0.0.3", {10ms});
  Calls calls(&roads);
  // Holds the one road, lines up a call of `first` and then one of `second`, and gives the two
  // addresses in the order their calls got the road.
  auto served = [&](const std::string& first, const std::string& second) {
    const size_t base = calls.Order(0).size();
    const size_t holder = calls.Start("127.0.0.9", false);
    const size_t a = calls.Start(first, false);
    calls.Start(second, false);
    calls.Finish(holder);
    std::vector<std::string> order;
    for (size_t n = base + 2; n <= base + 3; ++n) {
      const size_t next = calls.Order(n).back();
      order.push_back(next == a ? first : second);
      calls.Finish(next);
    }
    return order;
  };
  EXPECT_EQ(served("127.0.0.2", "127.0.0.3"), (std::vector<std::string>{"127.0.0.3", "127.0.0.2"}))
      << "the one that came later, having taken less, first";

  // Road time is forgotten: 100 ms ten seconds ago weighs less than 10 ms just now.
  Pages(&roads, &clock, "127.0.0.4", {100ms});
  clock.Advance(10s);
  Pages(&roads, &clock, "127.0.0.5", {10ms});
  EXPECT_EQ(served("127.0.0.5", "127.0.0.4"), (std::vector<std::string>{"127.0.0.4", "127.0.0.5"}));
}

TEST(RoadScheduler, AWaitingCallWhoseClientLeftNeverRuns) {
  RoadScheduler roads(1);
  RoadScheduler::Ticket holder, left;
  ASSERT_EQ(roads.Wait(&holder, "127.0.0.1", true, RoadScheduler::Clock::now() + 1h),
            Outcome::kRunning);
  std::atomic<bool> gone{false};
  std::atomic<int> asked{0};
  std::optional<Outcome> outcome;
  std::thread waiter([&] {
    outcome = roads.Wait(&left, "127.0.0.2", true, RoadScheduler::Clock::now() + 1h, [&] {
      ++asked;
      return gone.load();
    });
    if (outcome == Outcome::kRunning) roads.Done(&left);
  });
  while (asked.load() == 0) std::this_thread::sleep_for(1ms);
  EXPECT_EQ(roads.waiting(), 1u);
  gone = true;
  waiter.join();
  EXPECT_EQ(outcome, Outcome::kCancelled);
  EXPECT_EQ(roads.waiting(), 0u);
  roads.Done(&holder);
  EXPECT_EQ(roads.running(), 0u);
}

// Who gives way to a newcomer, as a table: each occupant is "address:doing:heavy:since" with
// doing a (answering), c (waiting for its client), f (the same, nothing answered yet: its first
// call is on its way), q (the same, between two quick calls) or r (waiting for a road), and heavy 0 or 1, or $ for a session of an
// address with a costly call now; a newcomer "3$" comes from such an address, "3" from a light
// one. "N*text" stands for N occupants of the text, and "N*:text" for N occupants each of an
// address of its own (numbered from 100 up). A session that has waited since 4 or before is
// idle for a while.
struct RoomCase {
  const char* name;
  std::vector<const char*> occupants;
  const char* newcomer;
  bool own_only;
  int chosen;  // index, or -1 for none
};

// The occupants a case's texts stand for, each "N*..." expanded.
std::vector<std::string> Expand(const std::vector<const char*>& texts) {
  std::vector<std::string> out;
  int next_address = 100;
  for (const char* text : texts) {
    const std::string s = text;
    const size_t star = s.find('*');
    if (star == std::string::npos) {
      out.push_back(s);
      continue;
    }
    const std::string text_of_one = s.substr(star + 1);
    for (int i = std::stoi(s.substr(0, star)); i > 0; --i) {
      out.push_back(text_of_one[0] == ':' ? std::to_string(next_address++) + text_of_one
                                          : text_of_one);
    }
  }
  return out;
}

TEST(ChooseRoomFor, IdlePlacesFirstThenHeavyAndCostlyCallersAndAddressesTakeOnlyFromLargerOnes) {
  constexpr int64_t kIdleBefore = 4;
  const RoomCase cases[] = {
      {"nobody gives way while answering", {"1:a:0:1", "2:a:1:2"}, "3", false, -1},
      {"a light caller between calls keeps its place from other addresses until idle",
       {"1:c:0:5", "2:c:0:6", "2:a:0:1"}, "3", false, -1},
      {"...its own address's newcomer takes the one waiting longest",
       {"1:c:0:5", "2:c:0:6", "2:c:0:5"}, "2", false, 2},
      {"a heavy caller before a light one between calls", {"1:c:0:5", "2:r:1:9"}, "3", false,
       1},
      {"a heavy caller waiting for its client before one waiting for a road",
       {"2:r:1:5", "2:c:1:9"}, "3", false, 1},
      {"from the address with the most heavy callers",
       {"2:r:1:5", "3:r:1:5", "3:r:1:6"}, "1", false, 1},
      {"heavy callers only to an address holding fewer of them",
       {"2:r:1:5", "3:a:1:5", "3:a:1:5"}, "3", false, -1},
      {"a light caller between calls keeps its place from a heavier address",
       {"1:c:0:5", "1:a:0:5", "2:r:1:5", "2:a:1:5", "2:a:1:5"}, "2", false, -1},
      {"...and from a lighter one", {"1:c:0:5", "1:a:0:5", "2:a:1:5"}, "3", false, -1},
      {"a small call waiting for a road only to an address of less load",
       {"1:r:0:5", "1:r:0:6", "2:a:0:5"}, "2", false, 0},
      {"...never to an equal one", {"1:r:0:5", "2:a:0:5"}, "2", false, -1},
      {"busy light callers of two addresses holding as many places keep them from each other",
       {"1:c:0:5", "1:c:0:6", "2:a:0:5", "2:a:0:6"}, "2", false, -1},
      {"a light caller between two quick calls keeps its place from other addresses",
       {"1:q:0:5", "1:q:0:6", "2:r:0:5"}, "3", false, 2},
      {"...not from its own address's newcomer", {"1:q:0:5", "1:q:0:6", "2:r:0:5"}, "1", false,
       0},
      {"...the newcomer's own address's sibling gives way instead",
       {"1:c:0:5", "1:c:0:6", "2:c:0:7", "2:c:0:6"}, "2", false, 3},
      {"heavy callers do not trade places with an address of one more",
       {"2:r:1:5", "2:c:1:6", "3:r:1:7"}, "3", false, -1},
      {"...but may take the place of their own address's",
       {"2:r:1:5", "3:c:1:6", "3:a:1:7"}, "3", false, 1},
      {"...and take one from an address of two more",
       {"2:r:1:5", "2:c:1:6", "2:r:1:7", "3:r:1:8"}, "3", false, 1},
      // Costly addresses.
      {"a costly address's session before a heavy caller that waited longer",
       {"2:r:1:5", "3:r:$:6"}, "1", false, 1},
      {"a newcomer from a costly address never takes a busy light address's place",
       {"1:c:0:5", "1:c:0:6", "1:r:0:7"}, "2$", false, -1},
      {"...though a light newcomer does", {"1:c:0:5", "1:c:0:6", "1:r:0:7"}, "2", false, 2},
      {"...and takes a costly one's", {"1:c:0:5", "3:r:$:6", "3:r:$:7"}, "2$", false, 1},
      {"a light caller amid costly ones keeps its place from their newcomers",
       {"1:c:0:5", "2:a:$:5", "3:a:$:6", "4:a:$:7"}, "5$", false, -1},
      // Sessions whose first call is on its way.
      {"a newcomer takes no session whose first call is on its way",
       {"1:f:0:5", "1:f:0:6", "2:a:0:1"}, "1", false, -1},
      {"...of another address neither", {"1:f:0:5", "2:f:0:6", "2:a:0:1"}, "3", false, -1},
      // Idle places, whatever either address is.
      {"...unless idle for a while", {"1:f:0:3", "1:f:0:6", "2:a:0:1"}, "1", false, 0},
      {"an idle place before a heavy caller's", {"2:r:1:5", "3:c:0:4"}, "1", false, 1},
      {"the place idle longest first", {"2:c:0:4", "3:c:0:2", "4:c:0:3"}, "1", false, 1},
      {"an idle place of an address holding fewer than the newcomer's",
       {"1:c:0:5", "1:c:0:6", "1:a:0:5", "2:c:0:1"}, "1", false, 3},
      {"...and of a light address to a costly one's newcomer", {"1:c:0:2", "2:a:$:5"}, "2$",
       false, 0},
      {"...to a newcomer of another address", {"1:c:0:3", "1:a:0:6"}, "2", false, 0},
      {"a light address holding 2 places against many idle one-place addresses",
       {"1:c:0:5", "1:c:0:6", "30*:c:0:2", "10*:c:0:1"}, "1", false, 32},
      {"...holding 8", {"8*8:c:0:6", "40*:c:0:1"}, "8", false, 8},
      {"...holding 15", {"1:a:0:5", "1:r:0:5", "13*1:c:0:5", "49*:c:0:3"}, "1", false, 15},
      {"...and to a newcomer of a new address alike", {"1:c:0:5", "1:c:0:6", "30*:c:0:2"}, "7",
       false, 2},
      {"one-place addresses that call keep their places; the newcomer's own address gives way",
       {"1:c:0:5", "1:c:0:6", "30*:c:0:5", "30*:r:0:5"}, "1", false, 0},
      // At its limit.
      {"at its limit an address makes room among its own, heavy first",
       {"1:r:0:5", "1:r:1:5", "2:c:1:0"}, "1", true, 1},
      {"...a session whose own call is, not one of a light caller behind a costly address",
       {"1:c:$:5", "1:c:1:6", "1:r:$:7", "2:c:0:0"}, "1$", true, 1},
      {"...then the one idle longest", {"1:r:0:5", "1:c:0:3", "1:c:0:2", "2:c:0:0"}, "1", true,
       2},
      {"...never one between two quick calls", {"1:c:0:5", "1:c:0:6", "2:c:0:0"}, "1", true,
       -1},
      {"...nor one whose page waits for a road", {"1:r:0:1", "1:a:0:5", "2:c:0:0"}, "1", true,
       -1},
  };
  for (const RoomCase& c : cases) {
    std::vector<std::string> addresses;
    std::vector<Occupant> occupants;
    const std::vector<std::string> texts = Expand(c.occupants);
    addresses.reserve(texts.size());
    for (const std::string& s : texts) {
      const size_t a = s.find(':');
      addresses.push_back("127.0.0." + s.substr(0, a));
      Occupant o;
      o.doing = s[a + 1] == 'a'                       ? Occupant::Doing::kAnswering
                : s[a + 1] == 'c' || s[a + 1] == 'f' || s[a + 1] == 'q'
                    ? Occupant::Doing::kWaitingForClient
                                                      : Occupant::Doing::kWaitingForRoad;
      o.fresh = s[a + 1] == 'f';
      o.quick = s[a + 1] == 'q';
      o.heavy = s[a + 3] == '1';
      o.cost = s[a + 3] == '$' ? Cost::kCostly : Cost::kLight;
      o.since = std::stoll(s.substr(a + 5));
      occupants.push_back(o);
    }
    for (size_t i = 0; i < occupants.size(); ++i) occupants[i].address = addresses[i];
    std::string number = c.newcomer;
    Cost cost = Cost::kLight;
    if (number.back() == '$') {
      cost = Cost::kCostly;
      number.pop_back();
    }
    const std::string address = "127.0.0." + number;
    const size_t chosen = ChooseRoomFor(occupants, {address, cost}, c.own_only, kIdleBefore);
    EXPECT_EQ(chosen == kNoRoom ? -1 : static_cast<int>(chosen), c.chosen) << c.name;
  }
}

// The waiting room as a sequence of arrivals, each "address:cost" with cost l or c (light,
// costly): who is turned away at each, and the order the rest wait in.
TEST(WaitingRoom, LightCallersWaitFirstAndAFloodCannotFillTheRoomAgainstThem) {
  struct Case {
    const char* name;
    size_t capacity;
    std::vector<const char*> arrivals;
    std::vector<const char*> turned_away;  // in order
    std::vector<const char*> waiting;      // in order
  };
  const Case cases[] = {
      {"by cost, then by arrival", 8, {"1:l", "2:c", "3:l", "4:c", "5:l"}, {},
       {"5.1", "5.3", "5.5", "5.2", "5.4"}},
      {"a full room turns the newcomer away when no guest is costlier", 2,
       {"1:l", "2:c", "3:c"}, {"5.3"}, {"5.1", "5.2"}},
      {"...and the last of the costliest when one is", 2, {"1:c", "2:c", "3:l", "4:l"},
       {"5.2", "5.1"}, {"5.3", "5.4"}},
      {"a room for none turns everyone away", 0, {"1:l"}, {"5.1"}, {}},
  };
  for (const Case& c : cases) {
    WaitingRoom room(c.capacity, 100);
    std::vector<std::string> turned_away, waiting;
    int64_t now = 0;
    for (const char* arrival : c.arrivals) {
      const std::string s = arrival;
      const Cost cost = s[2] == 'l' ? Cost::kLight : Cost::kCostly;
      if (const auto out = room.Enter({-1, "", "5." + s.substr(0, 1), cost, now++, false})) {
        turned_away.push_back(out->address);
      }
    }
    for (const WaitingRoom::Guest& guest : room.guests()) waiting.push_back(guest.address);
    EXPECT_EQ(turned_away, std::vector<std::string>(c.turned_away.begin(), c.turned_away.end()))
        << c.name;
    EXPECT_EQ(waiting, std::vector<std::string>(c.waiting.begin(), c.waiting.end())) << c.name;
  }
}

TEST(WaitingRoom, NoGuestWaitsLongerThanItsWhile) {
  WaitingRoom room(4, 100);
  room.Enter({-1, "", "a", Cost::kCostly, 0, false});
  room.Enter({-1, "", "b", Cost::kLight, 50, false});
  EXPECT_TRUE(room.Overdue(99).empty());
  const auto overdue = room.Overdue(100);
  ASSERT_EQ(overdue.size(), 1u);
  EXPECT_EQ(overdue[0].address, "a");
  EXPECT_TRUE(room.Overdue(149).empty());
  EXPECT_EQ(room.Overdue(150).size(), 1u);
  EXPECT_TRUE(room.empty());
}

}  // namespace
}  // namespace search_rpc
