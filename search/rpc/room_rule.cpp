#include "search/rpc/room_rule.h"

#include <map>
#include <tuple>

namespace search_rpc {

size_t ChooseRoomFor(std::span<const Occupant> occupants, const Newcomer& newcomer,
                     bool own_only, int64_t idle_before, int64_t queued_before) {
  const std::string_view address = newcomer.address;
  // Places and heavy places by address; an address's load counts its heavy places twice.
  struct Held {
    size_t places = 0;
    size_t heavy = 0;
    size_t load() const { return places + heavy; }
  };
  std::map<std::string_view, Held> held;
  for (const Occupant& o : occupants) {
    Held& h = held[o.address];
    ++h.places;
    if (o.heavy || o.cost == Cost::kCostly) ++h.heavy;
  }
  const Held mine = held[address];

  // Each candidate's rank: its step, then the address holding most first, then the longest
  // waiting. The smallest wins.
  using Rank = std::tuple<int, int64_t, int64_t>;
  size_t chosen = kNoRoom;
  Rank best{};
  for (size_t i = 0; i < occupants.size(); ++i) {
    const Occupant& o = occupants[i];
    if (o.doing == Occupant::Doing::kAnswering) continue;
    if (own_only && o.address != address) continue;
    const bool for_client = o.doing == Occupant::Doing::kWaitingForClient;
    const Held& theirs = held[o.address];
    // No newcomer takes a place of an address whose pages cost less than its own address's: a
    // new address may be one of a flood of costly ones, each connecting again at once.
    // A new address's own cost is not known, though: it may still take what any newcomer may of
    // a light address's calls that have waited long for a road, from an address holding more
    // places (step 4), so that light callers who keep every place busy cannot keep the rest
    // out; a call that gets its road at once, or one between quick calls, it never takes.
    const bool long_queued_of_many = !for_client && o.cost == Cost::kLight &&
                                     newcomer.cost == Cost::kNew && o.since <= queued_before &&
                                     theirs.load() > mine.load();
    if (!own_only && o.cost < newcomer.cost && !long_queued_of_many) continue;
    // Nor does a new address take another new address's place that waits for its client, but
    // for one idle a while: that is mostly a connection whose first call is on its way, and in
    // a flood of new addresses connecting again at once, it would be closed before its call
    // came in, again and again, and no caller that has just connected would ever be answered.
    if (!own_only && newcomer.cost == Cost::kNew && o.cost == Cost::kNew && for_client &&
        !o.heavy && o.since > idle_before && o.address != address) {
      continue;
    }

    // A client that has just connected sends its first call at once: closed before it comes,
    // the client would connect again and, in a full table, close the next one of its address's
    // that just did, as a chain through the address's newcomers. One idle a while sends nothing.
    // (Other addresses' fresh sessions are left to the cost rules: a user's record must still
    // find a place among a flood of new addresses' connections.)
    if (o.fresh && o.address == address && for_client && !o.heavy && o.since > idle_before) {
      continue;
    }

    // A light address's newcomer takes a new address's call that has waited long for a road,
    // whatever either holds: in a flood of new addresses each holds one place or two, and a
    // light caller that lost its place to one of them (step 4) would otherwise take it back
    // from its own address's, a sibling between two quick calls, which then does the same.
    const bool probe_of_a_flood = !for_client && o.cost == Cost::kNew &&
                                  newcomer.cost == Cost::kLight && o.since <= queued_before;

    const bool heavy = o.heavy || o.cost == Cost::kCostly;
    // Heavy callers that lose a place connect again at once: were one of them to take a place
    // from an address holding just one heavy session more, the two would trade places for as
    // long as they call, and every trade costs a session. A margin of two ends the trading once
    // the addresses are even.
    if (!own_only && heavy && o.address != address && mine.heavy > 0 &&
        theirs.heavy < mine.heavy + 2) {
      continue;
    }
    Rank rank;
    if (heavy && (own_only || theirs.heavy > mine.heavy)) {
      const int step = (o.cost == Cost::kCostly ? 0 : 2) + (for_client ? 0 : 1);
      rank = {step, -static_cast<int64_t>(theirs.heavy), o.since};
    } else if (own_only) {
      // Among its own, a light session only when it has been idle for a while: one between
      // two quick calls, or whose page waits for a road, is at work for its client.
      if (!for_client || o.since > idle_before) continue;
      rank = {6, 0, o.since};
    } else if (o.cost == Cost::kNew && o.address != address &&
               (theirs.load() >= mine.load() || probe_of_a_flood)) {
      rank = {for_client ? 4 : 5, 0, o.since};
    } else if (for_client && theirs.load() >= mine.load()) {
      rank = {6, 0, o.since};
    } else if (!for_client && theirs.load() > mine.load()) {
      rank = {7, -static_cast<int64_t>(theirs.load()), o.since};
    } else {
      continue;
    }
    if (chosen == kNoRoom || rank < best) {
      chosen = i;
      best = rank;
    }
  }
  return chosen;
}

}  // namespace search_rpc
