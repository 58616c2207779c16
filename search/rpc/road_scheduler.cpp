#include "search/rpc/road_scheduler.h"

#include <algorithm>
#include <cmath>
#include <string_view>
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

}  // namespace

RoadScheduler::RoadScheduler(size_t roads, Now now)
    : roads_(std::max<size_t>(roads, 1)),
      heavy_roads_(std::max<size_t>(roads_ / 4, 1)),
      probe_roads_(std::max<size_t>(roads_ / 2, 1)),
      now_(std::move(now)),
      epoch_(now_()) {}

double RoadScheduler::Scale(Clock::time_point t) {
  double halvings = Seconds(t - epoch_) / Seconds(kHalfLife);
  if (halvings > kMostHalvings) {
    // Every weight shrinks by the same factor, so the order of the turns stays; the keys are
    // made anew all the same.
    const double factor = std::exp2(-halvings);
    for (std::set<Key>& turn : turns_) turn.clear();
    for (auto& [address, line] : lines_) {
      line.served *= factor;
      line.page_cost *= factor;
      line.page_calls *= factor;
      line.costly_pages *= factor;
      std::fill(std::begin(line.in), std::end(line.in), false);
      Settle(&line);
    }
    for (auto& [procedure, first] : first_pages_) {
      first.calls *= factor;
      first.costly *= factor;
    }
    epoch_ = t;
    halvings = 0;
  }
  return std::exp2(std::max(halvings, -kMostHalvings));
}

double RoadScheduler::CostPerCall(const Line& line) {
  return line.page_calls > 0 ? line.page_cost / line.page_calls : 0;
}

bool RoadScheduler::Costly(const Line& line) {
  if (line.pages == 1) return line.first >= kPlainlyCostly;
  return line.pages >= kPagesToKnow && 2 * line.costly_pages > line.page_calls;
}

bool RoadScheduler::Suspect(uint16_t procedure) const {
  const auto at = first_pages_.find(procedure);
  if (at == first_pages_.end()) return IsSearch(procedure);
  // A search, which what it asks can make costly, stays suspect while half or more of its
  // first pages were: cleared by one costly first page, it let the next new addresses of a
  // flood wait with the known addresses' calls, ahead of a user's. Any other kind becomes
  // suspect only as FoundCostly says.
  if (IsSearch(procedure)) return 2 * at->second.costly >= at->second.calls;
  return FoundCostly(procedure);
}

bool RoadScheduler::FoundCostly(uint16_t procedure) const {
  const auto at = first_pages_.find(procedure);
  // One costly first page is not enough: a user's page that happened to work long would make
  // every new address's page of its kind wait among the probes, or the heavy callers.
  return at != first_pages_.end() && at->second.costly_seen >= kPagesToKnow &&
         2 * at->second.costly > at->second.calls;
}

bool RoadScheduler::CostlyPage(const Ticket& ticket, const Line& line) {
  return ticket.pages >= kPagesToKnow ? ticket.costly_in_row >= kPagesToKnow : Costly(line);
}

void RoadScheduler::Settle(Line* line) {
  // The first page in line decides for an address not known yet: its calls go in order.
  const bool known = Known(*line) || (!line->small.empty() && line->small.front()->vouched);
  const bool wants[kKinds] = {
      !line->small.empty() && known,
      !line->small.empty() && !known,
      !line->heavy.empty() && !line->heavy_running,
  };
  const Key key{line->served, line->served_at, line};
  for (int kind = 0; kind < kKinds; ++kind) {
    if (line->in[kind] && (!wants[kind] || *line->at[kind] != key)) {
      turns_[kind].erase(line->at[kind]);
      line->in[kind] = false;
    }
    if (wants[kind] && !line->in[kind]) {
      line->at[kind] = turns_[kind].insert(key).first;
      line->in[kind] = true;
    }
  }
}

RoadScheduler::Ticket* RoadScheduler::Next(const Line& line, Kind kind) const {
  switch (kind) {
    case kKnown:
      return line.small.front();
    case kProbe:
      return running_probes_ < probe_roads_ ? line.small.front() : nullptr;
    case kHeavy:
      return running_heavy_ < heavy_roads_ ? line.heavy.front() : nullptr;
    case kKinds:
      break;
  }
  return nullptr;
}

RoadScheduler::Line* RoadScheduler::LineOf(const std::string& address, Clock::time_point now) {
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
    if (&line != besides && line.running == 0 && line.small.empty() && line.heavy.empty()) {
      idle.emplace_back(line.seen, &address);
    }
  }
  std::sort(idle.begin(), idle.end());
  const size_t excess = lines_.size() - kRememberedAddresses * 3 / 4;
  std::vector<std::string> gone;
  for (size_t i = 0; i < idle.size() && i < excess; ++i) gone.push_back(*idle[i].second);
  for (const std::string& address : gone) lines_.erase(address);
}

void RoadScheduler::Grant(Line* line, Ticket* ticket, Clock::time_point now) {
  const bool heavy = ticket->heavy();
  ticket->probe = !heavy && !Known(*line) && !ticket->vouched;
  if (heavy) {
    line->heavy_running = true;
    ++running_heavy_;
  }
  if (ticket->probe) ++running_probes_;
  ++running_;
  ++line->running;
  // Charged now what its address's calls cost, so that the address waits behind others for
  // its next road even before this call is done.
  ticket->estimate = std::chrono::duration_cast<Clock::duration>(
      std::chrono::duration<double>(CostPerCall(*line)));
  line->served += Seconds(ticket->estimate) * Scale(now);
  line->served_at = ++grants_;
  ticket->started = now;
  ticket->state = Ticket::State::kRunning;
}

void RoadScheduler::HandOut() {
  if (waiting_ == 0 || running_ >= roads_) return;
  const Clock::time_point now = now_();
  while (running_ < roads_) {
    // The least served address among the turns' first ones whose call may start; an address
    // first in two turns sends its call that came first.
    Line* line = nullptr;
    Ticket* chosen = nullptr;
    for (int kind = 0; kind < kKinds; ++kind) {
      if (turns_[kind].empty()) continue;
      const Key& key = *turns_[kind].begin();
      Line* candidate = std::get<2>(key);
      Ticket* ticket = Next(*candidate, static_cast<Kind>(kind));
      if (ticket == nullptr) continue;
      const bool better =
          chosen == nullptr ||
          (candidate == line ? ticket->arrival < chosen->arrival
                             : key < Key{line->served, line->served_at, line});
      if (better) {
        line = candidate;
        chosen = ticket;
      }
    }
    if (chosen == nullptr) return;
    auto& queue = chosen->heavy() ? line->heavy : line->small;
    queue.pop_front();
    --waiting_;
    Grant(line, chosen, now);
    Settle(line);
    chosen->turn.notify_one();
  }
}

void RoadScheduler::Release(Ticket* ticket, bool charge, std::optional<Clock::duration> worked) {
  Line* line = ticket->line;
  ticket->state = Ticket::State::kIdle;
  --running_;
  --line->running;
  if (ticket->heavy()) {
    --running_heavy_;
    line->heavy_running = false;
  }
  if (ticket->probe) --running_probes_;
  const Clock::time_point now = now_();
  const double scale = Scale(now);
  if (charge) {
    const Clock::duration took = std::max(now - ticket->started, Clock::duration::zero());
    line->served = std::max(0.0, line->served + Seconds(took - ticket->estimate) * scale);
    if (!ticket->asks_rows) {
      // Calls for more than a page are known to be heavy by what they ask; what a page costs
      // is what tells a costly address from a user's.
      const Clock::duration work = worked.value_or(took);
      const bool costly = work >= kCostlyCall;
      line->page_cost += Seconds(took) * scale;
      line->page_calls += scale;
      if (costly) line->costly_pages += scale;
      if (line->pages == 0) {
        line->first = work;
        if (ticket->procedure) {
          FirstPages& first = first_pages_[*ticket->procedure];
          first.calls += scale;
          if (costly) {
            first.costly += scale;
            ++first.costly_seen;
          }
        }
      }
      line->pages = std::min(line->pages + 1, kPagesToKnow);
      ticket->pages = std::min(ticket->pages + 1, kPagesToKnow);
      ticket->costly_in_row = costly ? std::min(ticket->costly_in_row + 1, kPagesToKnow) : 0;
    }
  } else {
    line->served = std::max(0.0, line->served - Seconds(ticket->estimate) * scale);
  }
  line->seen = now;
  if (Costly(*line) && !line->small.empty()) {
    // Its pages still waiting that are judged by their address run under the heavy share too,
    // in the order they came; their waits now end at their deadlines.
    const auto moving = std::stable_partition(
        line->small.begin(), line->small.end(),
        [&](const Ticket* waiting) { return !CostlyPage(*waiting, *line); });
    for (auto at = moving; at != line->small.end(); ++at) {
      (*at)->heavy_share_.store(true);
      (*at)->turn.notify_one();
      line->heavy.push_back(*at);
    }
    line->small.erase(moving, line->small.end());
    std::sort(line->heavy.begin(), line->heavy.end(),
              [](const Ticket* a, const Ticket* b) { return a->arrival < b->arrival; });
  }
  ticket->line = nullptr;
  Settle(line);
}

void RoadScheduler::Remove(Ticket* ticket) {
  Line* line = ticket->line;
  auto& queue = ticket->heavy() ? line->heavy : line->small;
  queue.erase(std::remove(queue.begin(), queue.end(), ticket), queue.end());
  --waiting_;
  ticket->line = nullptr;
  Settle(line);
}

RoadScheduler::Outcome RoadScheduler::Wait(Ticket* ticket, const std::string& address,
                                           bool asks_rows, Clock::time_point deadline,
                                           const std::function<bool()>& abandoned,
                                           std::optional<uint16_t> procedure) {
  std::unique_lock<std::mutex> lock(mutex_);
  if (stopped_ || ticket->cancel_next) {
    ticket->cancel_next = false;
    return Outcome::kCancelled;
  }
  const Clock::time_point now = now_();
  Line* line = LineOf(address, now);
  // A new address's search whose kind new addresses' first pages have mostly been costly runs
  // under the heavy share: a flood of new addresses, each costly once and never again (a fresh
  // address for every call), would otherwise keep the probes' half of the roads busy for as
  // long as new ones come, where a costly address's calls take a quarter.
  const bool heavy = asks_rows || CostlyPage(*ticket, *line) ||
                     (!Known(*line) && procedure && IsSearch(*procedure) &&
                      FoundCostly(*procedure));
  ticket->address = address;
  ticket->asks_rows = asks_rows;
  ticket->heavy_share_.store(heavy);
  ticket->arrival = arrivals_++;
  ticket->line = line;
  ticket->procedure = procedure;
  ticket->vouched = !heavy && !Known(*line) && procedure && !Suspect(*procedure);
  const bool free = heavy ? !line->heavy_running && running_heavy_ < heavy_roads_
                          : Known(*line) || ticket->vouched || running_probes_ < probe_roads_;
  if (waiting_ == 0 && running_ < roads_ && free) {
    // Nobody is in line: the road is this call's at once.
    Grant(line, ticket, now);
    Settle(line);
    return Outcome::kRunning;
  }
  ticket->state = Ticket::State::kWaiting;
  (heavy ? line->heavy : line->small).push_back(ticket);
  ++waiting_;
  Settle(line);
  HandOut();
  // Deadlines and the checks for an abandoned call go by the steady clock, whatever clock
  // measures the roads' time.
  auto next_check = Clock::now() + kAbandonedCheck;
  while (ticket->state == Ticket::State::kWaiting) {
    Clock::time_point until = ticket->heavy() ? deadline : Clock::time_point::max();
    if (abandoned) until = std::min(until, next_check);
    if (until == Clock::time_point::max()) {
      ticket->turn.wait(lock);
    } else {
      ticket->turn.wait_until(lock, until);
    }
    if (ticket->state != Ticket::State::kWaiting) break;
    const auto at = Clock::now();
    if (ticket->heavy() && at >= deadline) {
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

void RoadScheduler::Done(Ticket* ticket, std::optional<Clock::duration> worked) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (ticket->state != Ticket::State::kRunning) return;
  Release(ticket, /*charge=*/true, worked);
  HandOut();
}

void RoadScheduler::GiveBack(Ticket* ticket) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (ticket->state != Ticket::State::kRunning) return;
  Release(ticket, /*charge=*/false);
  HandOut();
}

void RoadScheduler::Cancel(Ticket* ticket) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (ticket->state == Ticket::State::kIdle) ticket->cancel_next = true;
  if (ticket->state != Ticket::State::kWaiting) return;
  Remove(ticket);
  ticket->state = Ticket::State::kCancelled;
  ticket->turn.notify_one();
}

void RoadScheduler::Stop() {
  std::lock_guard<std::mutex> lock(mutex_);
  stopped_ = true;
  for (auto& [address, line] : lines_) {
    for (auto* queue : {&line.small, &line.heavy}) {
      for (Ticket* ticket : *queue) {
        ticket->state = Ticket::State::kCancelled;
        ticket->line = nullptr;
        ticket->turn.notify_one();
      }
      waiting_ -= queue->size();
      queue->clear();
    }
    Settle(&line);
  }
}

RoadScheduler::Standing RoadScheduler::StandingOf(const std::string& address) const {
  std::lock_guard<std::mutex> lock(mutex_);
  const auto at = lines_.find(address);
  if (at == lines_.end()) return {};
  return {Known(at->second), Costly(at->second)};
}

size_t RoadScheduler::running() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return running_;
}

size_t RoadScheduler::waiting() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return waiting_;
}

size_t RoadScheduler::running_heavy() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return running_heavy_;
}

}  // namespace search_rpc
