#include "search/rpc/log_folder.h"

#include <algorithm>

namespace search_rpc {

void LogFolder::SaySummary(const std::string& kind, uint64_t folded) {
  sink_(kind + ", " + std::to_string(folded) + (folded == 1 ? " time" : " times") +
        " in the last second");
}

void LogFolder::Report(const std::string& kind, const std::string& line, Clock::time_point now) {
  if (!sink_) return;
  std::lock_guard<std::mutex> lock(mutex_);
  auto [it, fresh] = watches_.try_emplace(kind);
  Watch& watch = it->second;
  if (!fresh && now - watch.since < kWindow) {
    ++watch.folded;
    return;
  }
  // A window that ended without a Flush still has its count said, before the new line.
  if (watch.folded > 0) SaySummary(kind, watch.folded);
  sink_(line);
  watch = {now, 0};
}

void LogFolder::Flush(Clock::time_point now, bool all) {
  if (!sink_) return;
  std::lock_guard<std::mutex> lock(mutex_);
  for (auto it = watches_.begin(); it != watches_.end();) {
    Watch& watch = it->second;
    if (!all && now - watch.since < kWindow) {
      ++it;
    } else if (watch.folded > 0) {
      // The flood may go on: the next window folds again rather than saying its first event.
      SaySummary(it->first, watch.folded);
      watch = {now, 0};
      ++it;
    } else {
      it = watches_.erase(it);
    }
  }
}

LogFolder::Clock::time_point LogFolder::NextDue() const {
  std::lock_guard<std::mutex> lock(mutex_);
  Clock::time_point due = Clock::time_point::max();
  for (const auto& [kind, watch] : watches_) due = std::min(due, watch.since + kWindow);
  return due;
}

}  // namespace search_rpc
