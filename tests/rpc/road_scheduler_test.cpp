// The sharing rule on its own: which calls are heavy, who gets a free road, and who gives up a
// place to a newcomer. Calls are threads that wait as the server's sessions do.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <initializer_list>
#include <memory>
#include <mutex>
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

// Calls that wait on a scheduler as sessions do, each on its own thread, and record the order
// in which they got their roads. A call holds its road until Finish().
class Calls {
 public:
  explicit Calls(RoadScheduler* roads) : roads_(roads) {}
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
  };
  bool Ended(size_t id) {
    std::lock_guard<std::mutex> lock(mutex_);
    return calls_[id]->outcome.has_value();
  }

  RoadScheduler* roads_;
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
  const size_t cancelled = calls.Start("127.0.0.2", false);
  const size_t stopped_small = calls.Start("127.0.0.3", false);
  const size_t stopped_heavy = calls.Start("127.0.0.4", true);
  calls.Cancel(cancelled);
  EXPECT_EQ(calls.OutcomeOf(cancelled), Outcome::kCancelled);
  calls.Cancel(running);  // running: left to run
  EXPECT_EQ(roads.running(), 1u);
  roads.Stop();
  EXPECT_EQ(calls.OutcomeOf(stopped_small), Outcome::kCancelled);
  EXPECT_EQ(calls.OutcomeOf(stopped_heavy), Outcome::kCancelled);
  calls.Finish(running);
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
// `worked`: the processor time it took, when the server measured it.
void RunCall(RoadScheduler* roads, FakeClock* clock, RoadScheduler::Ticket* ticket,
             const std::string& address, bool asks_rows, std::chrono::milliseconds took,
             std::optional<std::chrono::milliseconds> worked = std::nullopt) {
  ASSERT_EQ(roads->Wait(ticket, address, asks_rows, RoadScheduler::Clock::now() + 1h),
            Outcome::kRunning);
  clock->Advance(took);
  if (worked) {
    roads->Done(ticket, *worked);
  } else {
    roads->Done(ticket);
  }
}

// Gives the address a history: pages that took these times, one after another on one session.
void Pages(RoadScheduler* roads, FakeClock* clock, const std::string& address,
           std::initializer_list<std::chrono::milliseconds> took) {
  RoadScheduler::Ticket ticket;
  for (const auto t : took) RunCall(roads, clock, &ticket, address, false, t);
}

TEST(RoadScheduler, WhatPagesTookDecidesWhoRunsUnderTheHeavyShare) {
  FakeClock clock;
  RoadScheduler roads(8, clock.Now());
  {
    RoadScheduler::Ticket t2, t3, t4;
    for (int i = 0; i < 3; ++i) {
      RunCall(&roads, &clock, &t2, "127.0.0.2", false, 50ms);  // costly pages
      RunCall(&roads, &clock, &t3, "127.0.0.3", false, 1ms);   // a user's
      RunCall(&roads, &clock, &t4, "127.0.0.4", true, 5000ms); // whole-dictionary searches
    }
  }
  EXPECT_TRUE(roads.IsCostly("127.0.0.2"));
  EXPECT_FALSE(roads.IsCostly("127.0.0.3"));
  EXPECT_FALSE(roads.IsCostly("127.0.0.4")) << "heavy by what they ask, not costly pages";
  EXPECT_FALSE(roads.IsCostly("127.0.0.5")) << "no call yet";
  // One page tells only when it is plainly costly; a slowed-down one waits for the next.
  Pages(&roads, &clock, "127.0.0.6", {100ms});
  Pages(&roads, &clock, "127.0.0.7", {30ms});
  EXPECT_TRUE(roads.IsCostly("127.0.0.6"));
  EXPECT_FALSE(roads.StandingOf("127.0.0.7").known);
  Pages(&roads, &clock, "127.0.0.7", {1ms});
  EXPECT_TRUE(roads.StandingOf("127.0.0.7").known);
  EXPECT_FALSE(roads.IsCostly("127.0.0.7"));
  // A loaded machine stretches a page's road time, not its work: where the work is measured,
  // it tells, however long the page held its road.
  {
    RoadScheduler::Ticket slowed, working;
    RunCall(&roads, &clock, &slowed, "127.0.0.8", false, 300ms, 1ms);
    RunCall(&roads, &clock, &working, "127.0.0.9", false, 100ms, 90ms);
  }
  EXPECT_TRUE(roads.StandingOf("127.0.0.8").known);
  EXPECT_FALSE(roads.IsCostly("127.0.0.8")) << "a user's first page on a loaded machine";
  EXPECT_TRUE(roads.IsCostly("127.0.0.9"));

  // The costly address's pages run under the heavy share, one at a time, on fresh tickets
  // (connections) too; the user's run beside them.
  Calls calls(&roads);
  const size_t first = calls.Start("127.0.0.2", false);
  calls.Start("127.0.0.2", false);
  for (int i = 0; i < 3; ++i) calls.Start("127.0.0.3", false);
  EXPECT_EQ(roads.running_heavy(), 1u);
  EXPECT_EQ(roads.running(), 4u);
  EXPECT_EQ(roads.waiting(), 1u);
  calls.Finish(first);
  EXPECT_EQ(calls.Order(5).size(), 5u);
  EXPECT_EQ(roads.running_heavy(), 1u);
}

TEST(RoadScheduler, ASessionWhosePagesAreCostlyRunsTheNextUnderTheHeavyShare) {
  FakeClock clock;
  RoadScheduler roads(8, clock.Now());
  RoadScheduler::Ticket user, slowed, session;
  for (int i = 0; i < 20; ++i) RunCall(&roads, &clock, &user, "127.0.0.1", false, 1ms);
  // One page the machine slowed down makes nobody costly.
  RunCall(&roads, &clock, &slowed, "127.0.0.1", false, 1ms);
  RunCall(&roads, &clock, &slowed, "127.0.0.1", false, 40ms);
  ASSERT_EQ(roads.Wait(&slowed, "127.0.0.1", false, RoadScheduler::Clock::now() + 1h),
            Outcome::kRunning);
  EXPECT_FALSE(slowed.heavy());
  roads.Done(&slowed);
  // Costly pages one after another do, behind a light caller's address too.
  RunCall(&roads, &clock, &session, "127.0.0.1", false, 30ms);
  RunCall(&roads, &clock, &session, "127.0.0.1", false, 30ms);
  EXPECT_FALSE(roads.IsCostly("127.0.0.1")) << "most of its address's pages cost little";
  ASSERT_EQ(roads.Wait(&session, "127.0.0.1", false, RoadScheduler::Clock::now() + 1h),
            Outcome::kRunning);
  EXPECT_TRUE(session.heavy());
  EXPECT_EQ(roads.running_heavy(), 1u);
  roads.Done(&session);  // took nothing: the next is a page like any
  ASSERT_EQ(roads.Wait(&session, "127.0.0.1", false, RoadScheduler::Clock::now() + 1h),
            Outcome::kRunning);
  EXPECT_FALSE(session.heavy());
  roads.Done(&session);
  EXPECT_EQ(roads.running(), 0u);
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

TEST(RoadScheduler, CallsOfNewAddressesTakeAtMostHalfTheRoads) {
  FakeClock clock;
  RoadScheduler roads(4, clock.Now());
  Pages(&roads, &clock, "127.0.0.1", {1ms, 1ms});
  EXPECT_EQ(roads.probe_roads(), 2u);
  Calls calls(&roads);
  const size_t a = calls.Start("127.0.0.2", false);
  calls.Start("127.0.0.3", false);
  const size_t waits = calls.Start("127.0.0.4", false);
  EXPECT_EQ(roads.running(), 2u);
  EXPECT_EQ(roads.waiting(), 1u);
  // A known address takes a free road at once.
  calls.Start("127.0.0.1", false);
  EXPECT_EQ(roads.running(), 3u);
  // The new address's call gets its road when a probe is done.
  calls.Finish(a);
  EXPECT_EQ(calls.Order(4).back(), waits);
}

// A new address's first page, judged by what new addresses' first pages of its procedure cost
// (a search, before any is known, as a probe): once they were mostly costly, a new address's
// search runs under the heavy share, while a user's first record call from a new address of
// its own still runs at once.
TEST(RoadScheduler, ANewAddressesPageOfAProcedureWhoseFirstPagesWereCheapIsNoProbe) {
  constexpr uint16_t kSearch = kRemoteSearchYinDu, kRecord = kRemoteGetRecord;
  FakeClock clock;
  RoadScheduler roads(4, clock.Now());
  const auto forever = RoadScheduler::Clock::now() + 1h;
  // New addresses whose first pages of the search were costly, then a record that was cheap.
  EXPECT_EQ(roads.probe_roads(), 2u);
  for (int i = 0; i < 3; ++i) {
    RoadScheduler::Ticket t;
    ASSERT_EQ(roads.Wait(&t, "127.0.1." + std::to_string(i), false, forever, {}, kSearch),
              Outcome::kRunning);
    clock.Advance(500ms);
    roads.Done(&t);
  }
  {
    RoadScheduler::Ticket t;
    ASSERT_EQ(roads.Wait(&t, "127.0.2.1", false, forever, {}, kRecord), Outcome::kRunning);
    clock.Advance(1ms);
    roads.Done(&t);
  }
  // New searchers now run under the heavy share (a quarter of the roads), not as probes: a
  // flood of new addresses, each costly once, keeps one road busy, not the probes' two.
  RoadScheduler::Ticket a;
  ASSERT_EQ(roads.Wait(&a, "127.0.1.10", false, forever, {}, kSearch), Outcome::kRunning);
  EXPECT_TRUE(a.heavy());
  // A second searcher waits for the heavy road; the user's record does not.
  std::atomic<bool> second_ran{false};
  std::thread second([&] {
    RoadScheduler::Ticket c;
    if (roads.Wait(&c, "127.0.1.12", false, forever, {}, kSearch) == Outcome::kRunning) {
      second_ran = true;
      roads.Done(&c);
    }
  });
  for (const auto until = std::chrono::steady_clock::now() + kPatience;
       roads.waiting() == 0 && std::chrono::steady_clock::now() < until;) {
    std::this_thread::sleep_for(1ms);
  }
  EXPECT_EQ(roads.waiting(), 1u);
  RoadScheduler::Ticket user;
  int looks = 0;  // a call held in line gives up after a while, to fail rather than hang
  const auto give_up = [&looks] { return ++looks > 20; };
  ASSERT_EQ(roads.Wait(&user, "127.0.0.2", false, forever, give_up, kRecord), Outcome::kRunning)
      << "the user's record call is not held behind the searchers";
  EXPECT_FALSE(user.heavy());
  EXPECT_EQ(roads.running(), 2u);
  EXPECT_FALSE(second_ran.load());
  roads.Done(&user);
  roads.Done(&a);
  second.join();
  EXPECT_TRUE(second_ran.load());
  EXPECT_EQ(roads.running(), 0u);
}

// One costly first page of a search leaves it suspect: the next new addresses' searches are
// still probes, not calls that wait with the known addresses'.
TEST(RoadScheduler, ASearchStaysSuspectAfterOneCostlyFirstPage) {
  FakeClock clock;
  RoadScheduler roads(4, clock.Now());
  const auto forever = RoadScheduler::Clock::now() + 1h;
  {
    RoadScheduler::Ticket t;
    ASSERT_EQ(roads.Wait(&t, "127.0.1.1", false, forever, {}, kRemoteSearchYinDu),
              Outcome::kRunning);
    clock.Advance(500ms);
    roads.Done(&t);
  }
  RoadScheduler::Ticket a, b;
  ASSERT_EQ(roads.Wait(&a, "127.0.1.2", false, forever, {}, kRemoteSearchYinDu),
            Outcome::kRunning);
  ASSERT_EQ(roads.Wait(&b, "127.0.1.3", false, forever, {}, kRemoteSearchYinDu),
            Outcome::kRunning);
  EXPECT_FALSE(a.heavy()) << "one costly first page is not yet a finding";
  RoadScheduler::Ticket c;
  int looks = 0;
  const auto give_up = [&looks] { return ++looks > 3; };
  EXPECT_EQ(roads.Wait(&c, "127.0.1.4", false, forever, give_up, kRemoteSearchYinDu),
            Outcome::kCancelled)
      << "a third new searcher waits for a probe's road, though two roads are free";
  roads.Done(&a);
  roads.Done(&b);
}

TEST(RoadScheduler, PagesWaitingWhenTheirAddressIsFoundCostlyMoveToTheHeavyShare) {
  FakeClock clock;
  RoadScheduler roads(2, clock.Now());
  Pages(&roads, &clock, "127.0.0.2", {100ms, 1ms});  // half of them costly: not yet
  EXPECT_FALSE(roads.IsCostly("127.0.0.2"));
  Calls calls(&roads);
  const size_t first = calls.Start("127.0.0.2", false);
  calls.Start("127.0.0.2", false);
  const size_t waiting = calls.Start("127.0.0.2", false);
  EXPECT_EQ(roads.waiting(), 1u);
  clock.Advance(100ms);
  calls.Finish(first);
  EXPECT_TRUE(roads.IsCostly("127.0.0.2"));
  EXPECT_EQ(calls.Order(3).back(), waiting);
  EXPECT_EQ(roads.running_heavy(), 1u);
}

TEST(RoadScheduler, AWaitingCallWhoseClientLeftNeverRuns) {
  RoadScheduler roads(1);
  RoadScheduler::Ticket holder, left;
  ASSERT_EQ(roads.Wait(&holder, "127.0.0.1", false, RoadScheduler::Clock::now() + 1h),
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
// call is on its way) or r (waiting for a road), and heavy 0 or 1,
// $ for a session of a costly address, ? for a light one of an address not known yet; a
// newcomer "3$" comes from a costly address, "3?" from one not known yet, "3" from a light one.
// A session that has waited since 4 or before is idle for a while.
struct RoomCase {
  const char* name;
  std::vector<const char*> occupants;
  const char* newcomer;
  bool own_only;
  int chosen;  // index, or -1 for none
};

TEST(ChooseRoomFor, HeavyAndCostlyCallersGiveWayFirstAndAddressesTakeOnlyFromLargerOnes) {
  constexpr int64_t kIdleBefore = 4;
  constexpr int64_t kQueuedBefore = 6;
  const RoomCase cases[] = {
      {"nobody gives way while answering", {"1:a:0:1", "2:a:1:2"}, "3", false, -1},
      {"the session waiting longest for its client", {"1:c:0:5", "2:c:0:3", "2:a:0:1"}, "3",
       false, 1},
      {"a heavy caller before a longer-waiting light one", {"1:c:0:1", "2:r:1:9"}, "3", false, 1},
      {"a heavy caller waiting for its client before one waiting for a road",
       {"2:r:1:1", "2:c:1:9"}, "3", false, 1},
      {"from the address with the most heavy callers",
       {"2:r:1:1", "3:r:1:5", "3:r:1:6"}, "1", false, 1},
      {"heavy callers only to an address holding fewer of them",
       {"2:r:1:1", "3:a:1:1", "3:a:1:1"}, "3", false, -1},
      {"a light caller between calls keeps its place from a heavier address",
       {"1:c:0:1", "1:a:0:1", "2:r:1:1", "2:a:1:1", "2:a:1:1"}, "2", false, -1},
      {"...and gives it to a lighter one", {"1:c:0:1", "1:a:0:1", "2:a:1:1"}, "3", false, 0},
      {"a small call waiting for a road only to an address of less load",
       {"1:r:0:1", "1:r:0:2", "2:a:0:1"}, "2", false, 0},
      {"...never to an equal one", {"1:r:0:1", "2:a:0:1"}, "2", false, -1},
      {"heavy callers do not trade places with an address of one more",
       {"2:r:1:1", "2:c:1:2", "3:r:1:3"}, "3", false, -1},
      {"...but may take the place of their own address's",
       {"2:r:1:1", "3:c:1:2", "3:a:1:3"}, "3", false, 1},
      {"...and take one from an address of two more",
       {"2:r:1:1", "2:c:1:2", "2:r:1:3", "3:r:1:4"}, "3", false, 1},
      // Loads by cost.
      {"a costly address's session before a heavy caller that waited longer",
       {"2:r:1:1", "3:r:$:5"}, "1", false, 1},
      {"...and before a light caller idle for long", {"1:c:0:0", "3:r:$:5"}, "2", false, 1},
      {"a newcomer from a costly address never takes a light address's place",
       {"1:c:0:1", "1:c:0:2", "1:r:0:3"}, "2$", false, -1},
      {"...though a light newcomer does", {"1:c:0:1", "1:c:0:2", "1:r:0:3"}, "2", false, 0},
      {"...and takes a costly one's", {"1:c:0:1", "3:r:$:2", "3:r:$:3"}, "2$", false, 1},
      {"a new address takes no light address's place between two calls",
       {"1:c:0:2", "1:c:0:3", "1:a:0:4"}, "2?", false, -1},
      {"...but one whose call has waited long for a road, of an address holding more",
       {"1:c:0:2", "1:r:0:3", "1:a:0:4"}, "2?", false, 1},
      {"...not one whose call came just now", {"1:c:0:2", "1:r:0:7", "1:a:0:4"}, "2?", false,
       -1},
      {"...never of one holding no more than its own",
       {"1:r:0:1", "2:a:?:2"}, "2?", false, -1},
      {"...but one of another new address", {"1:c:0:1", "3:r:?:2"}, "2?", false, 1},
      {"...not one whose first call may be on its way", {"1:c:0:1", "3:c:?:5"}, "2?", false,
       -1},
      {"...unless idle for a while", {"1:c:0:1", "3:c:?:5", "4:c:?:3"}, "2?", false, 2},
      {"...or of a costly one, first", {"1:r:0:1", "3:r:?:1", "4:r:$:2"}, "2?", false, 2},
      {"a light newcomer takes a new address's place before a light one's",
       {"1:c:0:1", "1:c:0:1", "3:r:?:2"}, "2", false, 2},
      {"a light newcomer takes a new address's long-waiting call before its own sibling's "
       "place, whatever either holds",
       {"1:c:0:1", "1:c:0:2", "1:a:0:3", "3:r:?:5"}, "1", false, 3},
      {"...not one whose call came just now", {"1:c:0:1", "1:c:0:2", "3:r:?:7"}, "1", false,
       0},
      {"...nor one whose first call may be on its way", {"1:c:0:1", "1:c:0:2", "3:c:?:5"}, "1",
       false, 0},
      {"a newcomer takes no session of its own address whose first call is on its way",
       {"1:f:0:5", "1:f:0:6", "2:a:0:1"}, "1", false, -1},
      {"...unless idle for a while", {"1:f:0:3", "1:f:0:6", "2:a:0:1"}, "1", false, 0},
      {"a new address takes none of its own calls waiting for a road",
       {"1:r:?:1", "1:r:?:2", "2:a:0:1"}, "1?", false, -1},
      {"a light caller amid costly ones keeps its place from their newcomers",
       {"1:c:0:1", "2:a:$:2", "3:a:$:3", "4:a:$:4"}, "5$", false, -1},
      // At its limit.
      {"at its limit an address makes room among its own, heavy first",
       {"1:r:0:1", "1:r:1:5", "2:c:1:0"}, "1", true, 1},
      {"...a costly address's own alike", {"1:c:$:1", "1:r:$:0", "2:c:0:0"}, "1$", true, 0},
      {"...then the one idle longest", {"1:r:0:1", "1:c:0:3", "1:c:0:2", "2:c:0:0"}, "1", true,
       2},
      {"...never one between two quick calls", {"1:c:0:5", "1:c:0:6", "2:c:0:0"}, "1", true,
       -1},
      {"...nor one whose page waits for a road", {"1:r:0:1", "1:a:0:5", "2:c:0:0"}, "1", true,
       -1},
  };
  for (const RoomCase& c : cases) {
    std::vector<std::string> addresses;
    std::vector<Occupant> occupants;
    addresses.reserve(c.occupants.size());
    for (const char* text : c.occupants) {
      const std::string s = text;
      const size_t a = s.find(':');
      addresses.push_back("127.0.0." + s.substr(0, a));
      Occupant o;
      o.doing = s[a + 1] == 'a'                       ? Occupant::Doing::kAnswering
                : s[a + 1] == 'c' || s[a + 1] == 'f' ? Occupant::Doing::kWaitingForClient
                                                      : Occupant::Doing::kWaitingForRoad;
      o.fresh = s[a + 1] == 'f';
      o.heavy = s[a + 3] == '1';
      o.cost = s[a + 3] == '$' ? Cost::kCostly : s[a + 3] == '?' ? Cost::kNew : Cost::kLight;
      o.since = std::stoll(s.substr(a + 5));
      occupants.push_back(o);
    }
    for (size_t i = 0; i < occupants.size(); ++i) occupants[i].address = addresses[i];
    std::string number = c.newcomer;
    Cost cost = Cost::kLight;
    if (number.back() == '$' || number.back() == '?') {
      cost = number.back() == '$' ? Cost::kCostly : Cost::kNew;
      number.pop_back();
    }
    const std::string address = "127.0.0." + number;
    const size_t chosen =
        ChooseRoomFor(occupants, {address, cost}, c.own_only, kIdleBefore, kQueuedBefore);
    EXPECT_EQ(chosen == kNoRoom ? -1 : static_cast<int>(chosen), c.chosen) << c.name;
  }
}

// The waiting room as a sequence of arrivals, each "address:cost" with cost l, n or c (light,
// new, costly): who is turned away at each, and the order the rest wait in.
TEST(WaitingRoom, LightCallersWaitFirstAndAFloodCannotFillTheRoomAgainstThem) {
  struct Case {
    const char* name;
    size_t capacity;
    std::vector<const char*> arrivals;
    std::vector<const char*> turned_away;  // in order
    std::vector<const char*> waiting;      // in order
  };
  const Case cases[] = {
      {"by cost, then by arrival", 8, {"1:n", "2:c", "3:l", "4:n", "5:l"}, {},
       {"5.3", "5.5", "5.1", "5.4", "5.2"}},
      {"a full room turns the newcomer away when no guest is costlier", 2,
       {"1:l", "2:n", "3:n"}, {"5.3"}, {"5.1", "5.2"}},
      {"...and the last of the costliest when one is", 2, {"1:n", "2:c", "3:n", "4:l"},
       {"5.2", "5.3"}, {"5.4", "5.1"}},
      {"a room for none turns everyone away", 0, {"1:l"}, {"5.1"}, {}},
  };
  for (const Case& c : cases) {
    WaitingRoom room(c.capacity, 100);
    std::vector<std::string> turned_away, waiting;
    int64_t now = 0;
    for (const char* arrival : c.arrivals) {
      const std::string s = arrival;
      const Cost cost = s[2] == 'l' ? Cost::kLight : s[2] == 'n' ? Cost::kNew : Cost::kCostly;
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
