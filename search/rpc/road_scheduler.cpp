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
    : roads_(std::max<size_t>(roads, 1)), heavy_roads_(std::max<size_t>(roads_ / 2, 1)) {}

RoadScheduler::Ticket* RoadScheduler::Next(const Line& line) const {
  Ticket* small = line.small.empty() ? nullptr : line.small.front();
  Ticket* heavy = line.heavy.empty() || line.heavy_running || running_heavy_ >= heavy_roads_
                      ? nullptr
                      : line.heavy.front();
  if (small == nullptr) return heavy;
  if (heavy == nullptr) return small;
  return heavy->arrival < small->arrival ? heavy : small;
}

void RoadScheduler::HandOut() {
  while (running_ < roads_ && !lines_.empty()) {
    // The addresses after the one served last, then from the first round to it.
    auto start = lines_.upper_bound(served_last_);
    Ticket* chosen = nullptr;
    auto at = start;
    for (size_t looked = 0; looked < lines_.size(); ++looked, ++at) {
      if (at == lines_.end()) at = lines_.begin();
      chosen = Next(at->second);
      if (chosen != nullptr) break;
    }
    if (chosen == nullptr) return;  // only heavy calls that must wait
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
    served_last_ = at->first;
    if (line.small.empty() && line.heavy.empty() && !line.heavy_running) lines_.erase(at);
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
  if (line.small.empty() && line.heavy.empty() && !line.heavy_running) lines_.erase(at);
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
  Line& line = lines_[address];
  (heavy ? line.heavy : line.small).push_back(ticket);
  ++waiting_;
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
      if (at->second.small.empty() && at->second.heavy.empty()) lines_.erase(at);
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
  }
  std::erase_if(lines_, [](const auto& entry) { return !entry.second.heavy_running; });
}

size_t RoadScheduler::running() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return running_;
}

size_t RoadScheduler::running_heavy() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return running_heavy_;
}

}  // namespace search_rpc
