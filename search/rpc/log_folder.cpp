#include "search/rpc/log_folder.h"

#include <algorithm>

namespace search_rpc {

namespace {

std::string Times(uint64_t n) {
  return std::to_string(n) + (n == 1 ? " time" : " times") + " in the last second";
}

// "refused 127.0.0.1: ..." is in the group "addresses: refused".
std::string GroupOf(const std::string& kind, const std::string& group) {
  if (!group.empty()) return group;
  return "addresses: " + kind.substr(0, kind.find(' '));
}

}  // namespace

void LogFolder::Say(const std::string& line) {
  sink_(line);
  ++lines_;
}

void LogFolder::SayGroups() {
  for (const auto& [name, group] : groups_) {
    // Made when memory ran out before its first event was counted: nothing to say.
    if (group.events == 0) continue;
    Say("and " + std::to_string(group.kinds.size()) + " more " + name + " " +
        Times(group.events));
  }
  groups_.clear();
}

void LogFolder::Roll(Clock::time_point now, bool all) {
  if (window_open_ && !all && now - window_start_ < kWindow) return;
  window_start_ = now;
  window_open_ = true;
  lines_ = 0;
  // The counts of the window that ended are the first lines of the next: said whatever the
  // room, and taking of it.
  SayGroups();
}

void LogFolder::SayOrCountSummary(const std::string& kind, const Watch& watch, bool all) {
  if (all || HasRoom()) {
    Say(kind + ", " + Times(watch.folded));
    return;
  }
  Group& group = groups_[watch.group];
  group.kinds.insert(kind);
  group.events += watch.folded;
}

// Report and Flush never throw: the server says its lines from threads that must not fail and
// from its destructor. When memory runs out halfway, the line or count at hand is lost.
void LogFolder::Report(const std::string& kind, const std::string& line, Clock::time_point now,
                       const std::string& group) noexcept try {
  if (!sink_) return;
  std::lock_guard<std::mutex> lock(mutex_);
  Roll(now, false);
  auto found = watches_.find(kind);
  if (found != watches_.end()) {
    Watch& watch = found->second;
    if (now - watch.since < kWindow) {
      ++watch.folded;
      return;
    }
    // A window that ended without a Flush still has its count said, before the new line.
    if (watch.folded > 0) {
      SayOrCountSummary(kind, watch, false);
      if (now - watch.since < 2 * kWindow) {
        // The flood goes on, only the Flush came late: this event opens the next window's
        // count, as after a timely Flush, rather than being said in full again.
        watch.since = now;
        watch.folded = 1;
        return;
      }
    }
  }
  if (!HasRoom()) {
    // Forgotten, so that it is said in full in a window with room.
    if (found != watches_.end()) watches_.erase(found);
    Group& counted = groups_[GroupOf(kind, group)];
    counted.kinds.insert(kind);
    ++counted.events;
    return;
  }
  Say(line);
  if (found == watches_.end()) {
    watches_.emplace(kind, Watch{now, 0, GroupOf(kind, group)});
  } else {
    found->second.since = now;
    found->second.folded = 0;
  }
} catch (...) {
}

void LogFolder::Flush(Clock::time_point now, bool all) noexcept try {
  if (!sink_) return;
  std::lock_guard<std::mutex> lock(mutex_);
  Roll(now, false);
  for (auto it = watches_.begin(); it != watches_.end();) {
    Watch& watch = it->second;
    if (!all && now - watch.since < kWindow) {
      ++it;
    } else if (watch.folded > 0) {
      // The flood may go on: the next window folds again rather than saying its first event.
      SayOrCountSummary(it->first, watch, all);
      watch.since = now;
      watch.folded = 0;
      ++it;
    } else {
      it = watches_.erase(it);
    }
  }
  if (all) SayGroups();
} catch (...) {
}

LogFolder::Clock::time_point LogFolder::NextDue() const {
  std::lock_guard<std::mutex> lock(mutex_);
  Clock::time_point due = Clock::time_point::max();
  for (const auto& [kind, watch] : watches_) due = std::min(due, watch.since + kWindow);
  if (!groups_.empty()) due = std::min(due, window_start_ + kWindow);
  return due;
}

}  // namespace search_rpc
