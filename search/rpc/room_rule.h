// Who gives up a place in the connection table to a newcomer.
//
// Only a session that does no work for its client at the moment may: one that waits for its
// client (between calls, or sending a reply the client is not taking) or one whose call waits
// for a road. A session whose call runs on a road is never chosen. A session is heavy when its
// call (or last call) runs under the heavy share (see RoadScheduler: more than a page of rows,
// or a call that costs much). An address's cost is what the scheduler knows of its pages: light,
// new (too few pages to tell, and one of a flood of new addresses may be costly) or costly, in
// that order; a costly address's sessions count as heavy. An address's load is the places it
// holds, heavy ones counted twice.
//
// When the table is full, a newcomer never takes the place of an address whose cost is below
// its own address's (but for a new address, whose cost is not known yet: it may take a light
// address's session whose call has waited for a road since `queued_before`, by step 4); and a
// new address takes another new address's session that waits for its client (not heavy) only
// when it has waited since `idle_before`. No newcomer takes a fresh session of its own address
// (one whose client has just connected, nothing answered yet) that waits for its client, but
// for one idle since `idle_before`; nor, in a full table, one of its own address's whose call
// waits for a road.
// Among the sessions that may give way, in order:
//   1. a heavy session that waits for its client, then one whose heavy call waits for a road,
//      from an address that holds more heavy sessions than the newcomer's address; those of
//      costly addresses first, then the address holding the most;
//   2. a session of another new address (waiting for its client, then for a road), from an
//      address whose load is at least the newcomer's address's; for a light address's newcomer, also a
//      new address's call that has waited since `queued_before`, whatever either holds;
//   3. the session that has waited longest for its client, from an address whose load is at
//      least the newcomer's address's;
//   4. any other session whose call waits for a road, from an address whose load is more than
//      the newcomer's address's; the address with the most first.
// Within each step the one that has waited longest goes first. So costly and heavy callers
// give way before anyone else and to anyone holding fewer of them, a user's small calls are the
// last to be disturbed, and an address can only take places of addresses that hold as many or
// more (for a call waiting for a road: more). An address that holds heavy sessions itself takes
// a heavy session's place of another address only from one holding at least two more of them,
// so that heavy callers who connect again at once do not trade places without end.
//
// When the newcomer's own address is at its limit, room is made among that address's sessions
// alone: a heavy session (waiting for its client, then for a road), else the one that has
// waited for its client since `idle_before` or longer; never a session between two quick calls
// or one whose page waits for a road. Otherwise the newcomer is the one turned away.
#ifndef ETOVASK_SEARCH_RPC_ROOM_RULE_H_
#define ETOVASK_SEARCH_RPC_ROOM_RULE_H_

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

namespace search_rpc {

// What an address's pages cost, as far as is known; ordered.
enum class Cost { kLight, kNew, kCostly };

struct Occupant {
  enum class Doing { kAnswering, kWaitingForClient, kWaitingForRoad };
  std::string_view address;
  Doing doing = Doing::kAnswering;
  bool heavy = false;  // its call, or its last one, runs under the heavy share
  Cost cost = Cost::kLight;  // its address's
  int64_t since = 0;   // since when it has waited, in any steady unit
  bool fresh = false;  // nothing answered yet: its client's first call is on its way
};

// Who asks for a place: its address, and what the scheduler knows of its calls' cost.
struct Newcomer {
  std::string_view address;
  Cost cost = Cost::kNew;  // its address's
};

inline constexpr size_t kNoRoom = static_cast<size_t>(-1);

// The index of the occupant to close for the newcomer, or kNoRoom when none may be. own_only:
// its address is at its limit, so only its own sessions are looked at, and of those not heavy
// only one that has waited for its client since idle_before (in the unit of `since`) or longer.
// queued_before: a call waiting for a road since then or longer has waited long.
size_t ChooseRoomFor(std::span<const Occupant> occupants, const Newcomer& newcomer,
                     bool own_only, int64_t idle_before, int64_t queued_before);

}  // namespace search_rpc

#endif  // ETOVASK_SEARCH_RPC_ROOM_RULE_H_
