#include "search/rpc/road_scheduler.h"

#include <algorithm>
#include <string_view>

namespace search_rpc {

bool IsHeavyCall(uint16_t opnum, const ProcedureArgs& args) {
  // The searches, and only they, end in a start and a length: the length is their last long.
  const std::string_view signature = ProcedureSignature(opnum);
  if (!signature.ends_with("LL")) return false;
  const size_t longs = static_cast<size_t>(std::count(signature.begin(), signature.end(), 'L'));
  return static_cast<uint32_t>(args.longs[longs - 1]) > kPageRows;
}

RoadScheduler::RoadScheduler(size_t roads)
    : roads_(std::max<size_t>(roads, 1)), heavy_roads_(std::max<size_t>(roads_ / 4, 1)) {}

RoadScheduler::Ticket* RoadScheduler::Next(const Line& line) const {
  Ticket* small = line.small.empty() ? nullptr : line.small.front();
  Ticket* heavy = line.heavy.empty() || line.heavy_running || running_heavy_ >= heavy_roads_
                      ? nullptr
                      : line.heavy.front();
  if (small == nullptr) return heavy;
  if (heavy == nullptr) return small;
  return heavy->arrival < small->arrival ? heavy : small;
}

void RoadScheduler::Settle(std::map<std::string, Line>::iterator at) {
  Line& line = at->second;
  const bool waits = !line.small.empty() || !line.heavy.empty();
  if (waits && !line.in_turn) {
    line.turn_at = turn_.insert(turn_.end(), at->first);
    line.in_turn = true;
  } else if (!waits && line.in_turn) {
    turn_.erase(line.turn_at);
    line.in_turn = false;
  }
  if (!waits && !line.heavy_running) lines_.erase(at);
}

void RoadScheduler::HandOut() {
  while (running_ < roads_) {
    // The first address in turn with a call that may start.
    Ticket* chosen = nullptr;
    auto at = lines_.end();
    for (const std::string& address : turn_) {
      at = lines_.find(address);
      chosen = Next(at->second);
      if (chosen != nullptr) break;
    }
    if (chosen == nullptr) return;  // none, or only heavy calls that must wait
    Line& line = at->second;
    if (chosen->heavy) {
      line.heavy.pop_front();
      line.heavy_running = true;
      ++running_heavy_;
    } else {
      line.small.pop_front();
    }
    ++running_;
    --waiting_;
    // Served: its next call, if any, waits for the others' turns.
    turn_.erase(line.turn_at);
    line.in_turn = false;
    Settle(at);
    chosen->state = Ticket::State::kRunning;
    chosen->turn.notify_one();
  }
}

void RoadScheduler::Remove(Ticket* ticket) {
  auto at = lines_.find(ticket->address);
  if (at == lines_.end()) return;
  Line& line = at->second;
  auto& queue = ticket->heavy ? line.heavy : line.small;
  queue.erase(std::remove(queue.begin(), queue.end(), ticket), queue.end());
  --waiting_;
  Settle(at);
}

RoadScheduler::Outcome RoadScheduler::Wait(Ticket* ticket, const std::string& address,
                                           bool heavy, Clock::time_point deadline) {
  std::unique_lock<std::mutex> lock(mutex_);
  if (stopped_ || ticket->cancel_next) {
    ticket->cancel_next = false;
    return Outcome::kCancelled;
  }
  ticket->address = address;
  ticket->heavy = heavy;
  ticket->arrival = arrivals_++;
  if (!heavy && waiting_ == 0 && running_ < roads_) {
    // Nobody is in line: the road is this call's at once, and no line need be kept for it.
    ++running_;
    ticket->state = Ticket::State::kRunning;
    return Outcome::kRunning;
  }
  ticket->state = Ticket::State::kWaiting;
  const auto at = lines_.try_emplace(address).first;
  (heavy ? at->second.heavy : at->second.small).push_back(ticket);
  ++waiting_;
  Settle(at);
  HandOut();
  while (ticket->state == Ticket::State::kWaiting) {
    if (!heavy) {
      ticket->turn.wait(lock);
    } else if (ticket->turn.wait_until(lock, deadline) == std::cv_status::timeout &&
               ticket->state == Ticket::State::kWaiting) {
      Remove(ticket);
      ticket->state = Ticket::State::kIdle;
      return Outcome::kTimedOut;
    }
  }
  if (ticket->state == Ticket::State::kCancelled) {
    ticket->state = Ticket::State::kIdle;
    return Outcome::kCancelled;
  }
  return Outcome::kRunning;
}

void RoadScheduler::Done(Ticket* ticket) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (ticket->state != Ticket::State::kRunning) return;
  ticket->state = Ticket::State::kIdle;
  --running_;
  if (ticket->heavy) {
    --running_heavy_;
    auto at = lines_.find(ticket->address);
    if (at != lines_.end()) {
      at->second.heavy_running = false;
      Settle(at);
    }
  }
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
        ticket->turn.notify_one();
      }
      waiting_ -= queue->size();
      queue->clear();
    }
    line.in_turn = false;
  }
  turn_.clear();
  std::erase_if(lines_, [](const auto& entry) { return !entry.second.heavy_running; });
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
