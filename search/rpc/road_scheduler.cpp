#include "search/rpc/road_scheduler.h"

#include <pthread.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <new>
#include <string_view>
#include <utility>
#include <vector>

namespace search_rpc {

bool IsSearch(uint16_t opnum) {
  // The searches, and only they, end in a start and a length.
  return ProcedureSignature(opnum).ends_with("LL");
}

bool IsHeavyCall(uint16_t opnum, const ProcedureArgs& args) {
  if (!IsSearch(opnum)) return false;
  // The length is a search's last long.
  const std::string_view signature = ProcedureSignature(opnum);
  const size_t longs = static_cast<size_t>(std::count(signature.begin(), signature.end(), 'L'));
  return static_cast<uint32_t>(args.longs[longs - 1]) > kPageRows;
}

namespace {

double Seconds(RoadScheduler::Clock::duration d) {
  return std::chrono::duration<double>(d).count();
}

// Weights beyond 2^this are scaled back (every few minutes with a half-life of a second).
constexpr double kMostHalvings = 256;

// The calling thread's id, asked of the system once.
pid_t ThisThread() {
  thread_local const pid_t tid = static_cast<pid_t>(gettid());
  return tid;
}

}  // namespace

void RoadScheduler::Queue::PushBack(Ticket* t) {
  t->prev = tail;
  t->next = nullptr;
  (tail ? tail->next : head) = t;
  tail = t;
  ++size;
}

void RoadScheduler::Queue::Erase(Ticket* t) {
  (t->prev ? t->prev->next : head) = t->next;
  (t->next ? t->next->prev : tail) = t->prev;
  t->prev = t->next = nullptr;
  --size;
}

std::optional<RoadScheduler::Clock::duration> RoadScheduler::ThreadWork(clockid_t thread_clock) {
  timespec t{};
  if (clock_gettime(thread_clock, &t) != 0) return std::nullopt;
  return std::chrono::duration_cast<Clock::duration>(std::chrono::seconds(t.tv_sec) +
                                                     std::chrono::nanoseconds(t.tv_nsec));
}

RoadScheduler::RoadScheduler(size_t roads, Now now, Work work)
    : roads_(std::max<size_t>(roads, 1)),
      costly_roads_(std::max<size_t>(roads_ / 4, 1)),
      suspect_roads_(std::max<size_t>(roads_ / 2, 1)),
      costly_cap_(2 * roads_),
      now_(std::move(now)),
      work_(std::move(work)),
      epoch_(now_()) {}

RoadScheduler::~RoadScheduler() = default;

void RoadScheduler::Allocating() const {
  if (fail_allocations_.load(std::memory_order_relaxed)) throw std::bad_alloc();
}

double RoadScheduler::Scale(Clock::time_point t) noexcept {
  double halvings = Seconds(t - epoch_) / Seconds(kHalfLife);
  if (halvings > kMostHalvings) {
    // Every weight shrinks by the same factor, so the order stays.
    const double factor = std::exp2(-halvings);
    for (auto& [address, line] : lines_) {
      line.served *= factor;
      line.found_costly *= factor;
      line.call_time *= factor;
      line.calls *= factor;
    }
    epoch_ = t;
    halvings = 0;
  }
  return std::exp2(std::max(halvings, -kMostHalvings));
}

double RoadScheduler::CostPerCall(const Line& line) {
  return line.calls > 0 ? line.call_time / line.calls : 0;
}

void RoadScheduler::Settle(Line* line) noexcept {
  const bool wants = !line->light.empty() || !line->heavy.empty();
  if (wants == line->listed) return;
  if (wants) {
    line->prev = nullptr;
    line->next = listed_;
    if (listed_) listed_->prev = line;
    listed_ = line;
  } else {
    (line->prev ? line->prev->next : listed_) = line->next;
    if (line->next) line->next->prev = line->prev;
    line->prev = line->next = nullptr;
  }
  line->listed = wants;
}

bool RoadScheduler::Suspect(const Line& line, double scale, double least) {
  // An eighth of its calls at least: a user's odd costly search (a deep page, a cold first one
  // that faults in its pages), among its light calls, makes nobody suspect for long.
  return line.found_costly >= least * scale && 8 * line.found_costly >= line.calls;
}

RoadScheduler::Ticket* RoadScheduler::Next(const Line& line, double scale) const noexcept {
  const bool room = running_light_ < roads_ &&
                    (!Suspect(line, scale) ||
                     (running_suspect_ < suspect_roads_ && running_costly_ < costly_cap_));
  // Within the address, a session whose last call was costly after the others.
  Ticket* light = nullptr;
  if (room) {
    for (Ticket* t = line.light.head; t != nullptr && light == nullptr; t = t->next) {
      if (!t->was_costly) light = t;
    }
    if (light == nullptr) light = line.light.head;
  }
  Ticket* heavy =
      running_costly_ < costly_roads_ && line.costly == 0 ? line.heavy.head : nullptr;
  if (light && heavy) return light->arrival < heavy->arrival ? light : heavy;
  return light ? light : heavy;
}

RoadScheduler::Line* RoadScheduler::LineOf(const std::string& address, Clock::time_point now) {
  Allocating();
  auto [at, added] = lines_.try_emplace(address);
  Line& line = at->second;
  line.seen = now;
  if (added) {
    // A new address stands behind the equals already waiting, as one just served.
    line.served_at = ++grants_;
    line.address = &at->first;
    Forget(&line);
  }
  return &line;
}

void RoadScheduler::Forget(const Line* besides) {
  if (lines_.size() <= kRememberedAddresses) return;
  // Down to three quarters at once, so that the sort is paid for by many new addresses.
  std::vector<std::pair<Clock::time_point, const std::string*>> idle;
  for (const auto& [address, line] : lines_) {
    if (&line != besides && line.running == 0 && !line.listed) {
      idle.emplace_back(line.seen, &address);
    }
  }
  std::sort(idle.begin(), idle.end());
  const size_t excess = lines_.size() - kRememberedAddresses * 3 / 4;
  std::vector<std::string> gone;
  for (size_t i = 0; i < idle.size() && i < excess; ++i) gone.push_back(*idle[i].second);
  for (const std::string& address : gone) lines_.erase(address);
}

void RoadScheduler::Grant(Line* line, Ticket* ticket, Clock::time_point now) noexcept {
  const double scale = Scale(now);
  ticket->light = !ticket->asks_rows;
  ticket->suspect = ticket->light && Suspect(*line, scale);
  if (ticket->suspect) ++running_suspect_;
  if (ticket->light) {
    ++running_light_;
    light_running_.PushBack(ticket);
    watch_.notify_one();
  } else {
    ++running_costly_;
    ++line->costly;
  }
  ++line->running;
  // Charged now what its address's calls cost, so that the address waits behind others for
  // its next road even before this call is done.
  ticket->estimate = std::chrono::duration_cast<Clock::duration>(
      std::chrono::duration<double>(CostPerCall(*line)));
  line->served += Seconds(ticket->estimate) * scale;
  line->served_at = ++grants_;
  ticket->started = now;
  ticket->work_start.reset();
  ticket->state = Ticket::State::kRunning;
}

void RoadScheduler::HandOut() noexcept {
  if (waiting_ == 0) return;
  const Clock::time_point now = now_();
  const double scale = Scale(now);
  for (;;) {
    // The least served address whose call may start: those with no calls found costly of late
    // first, then those with a few, then the suspect ones.
    Line* best = nullptr;
    Ticket* chosen = nullptr;
    int best_class = 0;
    for (Line* line = listed_; line != nullptr; line = line->next) {
      Ticket* ticket = Next(*line, scale);
      if (ticket == nullptr) continue;
      const int order_class =
          Suspect(*line, scale) ? 2
          : 64 * line->found_costly >= scale && 64 * line->found_costly >= line->calls ? 1
                                                                                         : 0;
      if (best == nullptr || order_class < best_class ||
          (order_class == best_class &&
           (line->served < best->served ||
            (line->served == best->served && line->served_at < best->served_at)))) {
        best = line;
        chosen = ticket;
        best_class = order_class;
      }
    }
    if (chosen == nullptr) return;
    (chosen->asks_rows ? best->heavy : best->light).Erase(chosen);
    --waiting_;
    Grant(best, chosen, now);
    Settle(best);
    chosen->turn.notify_one();
  }
}

void RoadScheduler::Demote(Ticket* ticket) noexcept {
  Line* line = ticket->line;
  light_running_.Erase(ticket);
  ticket->light = false;
  --running_light_;
  if (ticket->suspect) --running_suspect_;
  ticket->suspect = false;
  line->found_costly += Scale(now_());
  ++running_costly_;
  ++line->costly;
  ticket->costly_.store(true);
  ticket->demoted_.store(true);
  ticket->costly_now_.store(true);
  if (on_costly_ != nullptr && *on_costly_) (*on_costly_)(ticket->tid_);
}

void RoadScheduler::Release(Ticket* ticket, bool charge) noexcept {
  Line* line = ticket->line;
  ticket->state = Ticket::State::kIdle;
  --line->running;
  if (ticket->suspect) --running_suspect_;
  ticket->suspect = false;
  ticket->costly_now_.store(false);
  if (ticket->light) {
    light_running_.Erase(ticket);
    --running_light_;
  } else {
    --running_costly_;
    --line->costly;
  }
  ticket->light = false;
  const Clock::time_point now = now_();
  const double scale = Scale(now);
  if (charge) {
    const Clock::duration took = std::max(now - ticket->started, Clock::duration::zero());
    line->served = std::max(0.0, line->served + Seconds(took - ticket->estimate) * scale);
    line->call_time += Seconds(took) * scale;
    line->calls += scale;
  } else {
    line->served = std::max(0.0, line->served - Seconds(ticket->estimate) * scale);
  }
  line->seen = now;
  ticket->line = nullptr;
  Settle(line);
}

void RoadScheduler::Remove(Ticket* ticket) noexcept {
  Line* line = ticket->line;
  (ticket->asks_rows ? line->heavy : line->light).Erase(ticket);
  --waiting_;
  ticket->line = nullptr;
  Settle(line);
}

RoadScheduler::Outcome RoadScheduler::Wait(Ticket* ticket, const std::string& address,
                                           bool asks_rows, Clock::time_point deadline,
                                           const std::function<bool()>& abandoned) {
  std::unique_lock<std::mutex> lock(mutex_);
  if (stopped_ || ticket->cancel_next) {
    ticket->cancel_next = false;
    return Outcome::kCancelled;
  }
  const Clock::time_point now = now_();
  // The one step that allocates, before anything is counted.
  Line* line = LineOf(address, now);
  ticket->tid_ = ThisThread();
  ticket->has_clock = pthread_getcpuclockid(pthread_self(), &ticket->clock) == 0;
  ticket->asks_rows = asks_rows;
  ticket->was_costly = ticket->costly_.load();
  ticket->costly_.store(asks_rows);
  ticket->demoted_.store(false);
  ticket->arrival = arrivals_++;
  ticket->line = line;
  Queue& queue = asks_rows ? line->heavy : line->light;
  if (waiting_ == 0) {
    queue.PushBack(ticket);
    ++waiting_;
    if (Next(*line, Scale(now)) == ticket) {
      // Nobody is in line: the road is this call's at once.
      queue.Erase(ticket);
      --waiting_;
      Grant(line, ticket, now);
      return Outcome::kRunning;
    }
  } else {
    queue.PushBack(ticket);
    ++waiting_;
  }
  ticket->state = Ticket::State::kWaiting;
  Settle(line);
  HandOut();
  // Deadlines and the checks for an abandoned call go by the steady clock, whatever clock
  // measures the roads' time.
  auto next_check = Clock::now() + kAbandonedCheck;
  while (ticket->state == Ticket::State::kWaiting) {
    Clock::time_point until = asks_rows ? deadline : Clock::time_point::max();
    if (abandoned) until = std::min(until, next_check);
    if (until == Clock::time_point::max()) {
      ticket->turn.wait(lock);
    } else {
      ticket->turn.wait_until(lock, until);
    }
    if (ticket->state != Ticket::State::kWaiting) break;
    const auto at = Clock::now();
    if (asks_rows && at >= deadline) {
      Remove(ticket);
      ticket->state = Ticket::State::kIdle;
      return Outcome::kTimedOut;
    }
    if (abandoned && at >= next_check) {
      lock.unlock();
      const bool gone = abandoned();
      lock.lock();
      next_check = Clock::now() + kAbandonedCheck;
      if (!gone) continue;
      if (ticket->state == Ticket::State::kWaiting) {
        Remove(ticket);
      } else if (ticket->state == Ticket::State::kRunning) {
        // Its road came while we looked: given back unused, and not charged.
        Release(ticket, /*charge=*/false);
        HandOut();
      }
      ticket->state = Ticket::State::kIdle;
      return Outcome::kCancelled;
    }
  }
  if (ticket->state == Ticket::State::kCancelled) {
    ticket->state = Ticket::State::kIdle;
    return Outcome::kCancelled;
  }
  return Outcome::kRunning;
}

void RoadScheduler::Done(Ticket* ticket) noexcept {
  std::lock_guard<std::mutex> lock(mutex_);
  if (ticket->state != Ticket::State::kRunning) return;
  Release(ticket, /*charge=*/true);
  HandOut();
}

void RoadScheduler::GiveBack(Ticket* ticket) noexcept {
  std::lock_guard<std::mutex> lock(mutex_);
  if (ticket->state != Ticket::State::kRunning) return;
  Release(ticket, /*charge=*/false);
  HandOut();
}

void RoadScheduler::Cancel(Ticket* ticket) noexcept {
  std::lock_guard<std::mutex> lock(mutex_);
  if (ticket->state == Ticket::State::kIdle) ticket->cancel_next = true;
  if (ticket->state != Ticket::State::kWaiting) return;
  Remove(ticket);
  ticket->state = Ticket::State::kCancelled;
  ticket->turn.notify_one();
}

void RoadScheduler::Stop() noexcept {
  std::lock_guard<std::mutex> lock(mutex_);
  stopped_ = true;
  while (listed_ != nullptr) {
    Line* line = listed_;
    for (Queue* queue : {&line->light, &line->heavy}) {
      while (!queue->empty()) {
        Ticket* ticket = queue->head;
        queue->Erase(ticket);
        --waiting_;
        ticket->state = Ticket::State::kCancelled;
        ticket->line = nullptr;
        ticket->turn.notify_one();
      }
    }
    Settle(line);
  }
  watch_.notify_all();
}

size_t RoadScheduler::Watch() {
  std::lock_guard<std::mutex> lock(mutex_);
  bool freed = false;
  for (Ticket* ticket = light_running_.head; ticket != nullptr;) {
    Ticket* next = ticket->next;
    const std::optional<Clock::duration> work =
        ticket->has_clock ? work_(ticket->clock) : std::nullopt;
    if (work) {
      // The work before the first look (a few milliseconds at most) is not counted: the
      // clock is read only for calls that last, never on a quick call's way.
      if (!ticket->work_start) {
        ticket->work_start = work;
      } else if (*work - *ticket->work_start >= kQuantum) {
        Demote(ticket);
        freed = true;
      }
    }
    ticket = next;
  }
  if (freed) HandOut();
  return running_light_;
}

void RoadScheduler::Watching(const OnCostly& on_costly) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    on_costly_ = &on_costly;
  }
  for (;;) {
    {
      std::unique_lock<std::mutex> lock(mutex_);
      watch_.wait(lock, [&] { return stopped_ || running_light_ > 0; });
      if (stopped_) break;
      watch_.wait_for(lock, kWatchEvery, [&] { return stopped_; });
      if (stopped_) break;
    }
    Watch();
  }
  std::lock_guard<std::mutex> lock(mutex_);
  on_costly_ = nullptr;
}

bool RoadScheduler::Costly(const std::string& address, bool any_of_late) {
  std::lock_guard<std::mutex> lock(mutex_);
  const auto at = lines_.find(address);
  if (at == lines_.end()) return false;
  const Line& line = at->second;
  const double scale = Scale(now_());
  // For its sessions to count as heavy, more than one call of a user's that happened to be
  // costly a moment ago; for its newcomers, one is enough.
  return line.costly > 0 || !line.heavy.empty() || Suspect(line, scale, 2) ||
         (any_of_late && line.found_costly >= 0.5 * scale);
}

bool RoadScheduler::MayRunOnAlone() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return running_costly_ < costly_cap_;
}

size_t RoadScheduler::running() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return running_light_ + running_costly_;
}

size_t RoadScheduler::waiting() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return waiting_;
}

size_t RoadScheduler::running_light() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return running_light_;
}

size_t RoadScheduler::running_heavy() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return running_costly_;
}

}  // namespace search_rpc
