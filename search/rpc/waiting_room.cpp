#include "search/rpc/waiting_room.h"

#include <algorithm>
#include <utility>

namespace search_rpc {

std::optional<WaitingRoom::Guest> WaitingRoom::Enter(Guest guest) {
  std::optional<Guest> turned_away;
  if (guests_.size() >= capacity_) {
    // The last in order is the latest of the costliest address.
    if (guests_.empty() || guests_.back().cost <= guest.cost) return guest;
    turned_away = std::move(guests_.back());
    guests_.pop_back();
  }
  // After every guest of the same cost or less: arrival order within a cost.
  const auto at = std::upper_bound(
      guests_.begin(), guests_.end(), guest.cost,
      [](Cost cost, const Guest& other) { return cost < other.cost; });
  guests_.insert(at, std::move(guest));
  return turned_away;
}

WaitingRoom::Guest WaitingRoom::Leave(size_t i) {
  Guest guest = std::move(guests_[i]);
  guests_.erase(guests_.begin() + static_cast<std::ptrdiff_t>(i));
  return guest;
}

std::vector<WaitingRoom::Guest> WaitingRoom::Overdue(int64_t now) {
  std::vector<Guest> overdue;
  for (size_t i = 0; i < guests_.size();) {
    if (now - guests_[i].since >= wait_) {
      overdue.push_back(Leave(i));
    } else {
      ++i;
    }
  }
  return overdue;
}

}  // namespace search_rpc
