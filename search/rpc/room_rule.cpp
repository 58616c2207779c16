#include "search/rpc/room_rule.h"

#include <map>
#include <tuple>

namespace search_rpc {

size_t ChooseRoomFor(std::span<const Occupant> occupants, const Newcomer& newcomer,
                     bool own_only, int64_t idle_before) {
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
  // The newcomer's own heavy sessions by their calls: a user's address found costly a moment
  // ago (a cold first search) does not keep its newcomers from costly callers' places.
  size_t my_heavy_calls = 0;
  for (const Occupant& o : occupants) {
    if (o.address == address && o.heavy) ++my_heavy_calls;
  }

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
    const bool idle = for_client && o.since <= idle_before;
    const Held& theirs = held[o.address];
    // A costly address's sessions count as heavy to others; among an address's own, only
    // those whose own call is (a light caller behind a costly caller's address keeps its
    // place from the costly caller's newcomers).
    const bool heavy = o.heavy || (!own_only && o.cost == Cost::kCostly);
    Rank rank;
    if (!own_only && idle) {
      // A place nobody has used for a while goes first, to anyone: an idle connection (or one
      // that sends its request a byte at a time) is held by nobody's work, and were it kept
      // by an address's cost or load, idle addresses of one place each could keep every
      // newcomer out.
      rank = {0, 0, o.since};
    } else {
      // No newcomer takes a place of an address whose calls cost less than its own address's.
      if (!own_only && o.cost < newcomer.cost) continue;
      // A client that has just connected sends its first call at once: closed before it comes,
      // the client would connect again and, in a full table, close the next newcomer's session
      // that just did, as a chain through the newcomers.
      if (o.fresh && for_client && !heavy) continue;
      if (o.quick && !own_only && o.address != address) continue;
      // Heavy callers that lose a place connect again at once: were one of them to take a place
      // from an address holding just one heavy session more, the two would trade places for as
      // long as they call, and every trade costs a session. A margin of two ends the trading
      // once the addresses are even.
      if (!own_only && heavy && o.address != address && my_heavy_calls > 0 &&
          theirs.heavy < my_heavy_calls + 2) {
        continue;
      }
      if (heavy && (own_only || theirs.heavy > my_heavy_calls)) {
        const int step = (o.cost == Cost::kCostly ? 1 : 3) + (for_client ? 0 : 1);
        rank = {step, -static_cast<int64_t>(theirs.heavy), o.since};
      } else if (own_only) {
        // Among its own, a light session only when it has been idle for a while: one between
        // two quick calls, or whose page waits for a road, is at work for its client.
        if (!idle) continue;
        rank = {5, 0, o.since};
      } else if (for_client && o.address == address && theirs.load() >= mine.load()) {
        // A light session between calls only of the newcomer's own address (until it is idle):
        // another address's newcomers, a flood of new addresses' connections say, closed busy
        // light callers' sessions in the gaps between their calls.
        rank = {5, 0, o.since};
      } else if (!for_client && theirs.load() > mine.load()) {
        rank = {6, -static_cast<int64_t>(theirs.load()), o.since};
      } else {
        continue;
      }
    }
    if (chosen == kNoRoom || rank < best) {
      chosen = i;
      best = rank;
    }
  }
  return chosen;
}

}  // namespace search_rpc
