// Who gives up a place in the connection table to a newcomer.
//
// Only a session that does no work for its client at the moment may: one that waits for its
// client (between calls, or sending a reply the client is not taking) or one whose call waits
// for a road. A session whose call runs on a road is never chosen. A session is heavy when its
// call (or last call) is costly (see RoadScheduler: more than a page of rows, or past its
// quantum of work). An address is costly while a call of its own is costly, running or
// waiting, or one was found costly of late (see RoadScheduler::Costly); its sessions count as
// heavy to other addresses. An address's load is the places it holds, heavy ones
// counted twice.
//
// When the table is full, a session idle since `idle_before` (one that has not called, nor
// sent a whole request, for that long) gives way first, whatever address either comes from,
// the one idle longest first: a place nobody uses is never kept from a newcomer. Otherwise a
// newcomer never takes the place of an address whose cost is below its own address's; and no
// newcomer takes a session whose client has just connected (nothing answered yet: its first
// call is on its way), nor another address's light session between two quick calls (`quick`).
// Among the other sessions that may give way, in order:
//   1. a heavy session that waits for its client, then one whose heavy call waits for a road,
//      from an address that holds more heavy sessions than the newcomer's address; those of
//      costly addresses first, then the address holding the most;
//   2. the session of its own address that has waited longest for its client;
//   3. any other session whose call waits for a road, from an address whose load is more than
//      the newcomer's address's; the address with the most first.
// Within each step the one that has waited longest goes first. So idle places go first, costly
// and heavy callers give way before anyone else and to anyone holding fewer of them, a user's
// small calls are the last to be disturbed (another address takes a light caller's session
// only once it is idle), and an address can only take places of addresses that hold more. An address that holds heavy
// sessions itself takes a heavy session's place of another address only from one holding at
// least two more of them, so that heavy callers who connect again at once do not trade places
// without end.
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

// What an address's calls cost, for the room it may take; ordered.
enum class Cost { kLight, kCostly };

struct Occupant {
  enum class Doing { kAnswering, kWaitingForClient, kWaitingForRoad };
  std::string_view address;
  Doing doing = Doing::kAnswering;
  bool heavy = false;  // its call, or its last one, runs under the heavy share
  Cost cost = Cost::kLight;  // its address's
  int64_t since = 0;   // since when it has waited, in any steady unit
  bool fresh = false;  // nothing answered yet: its client's first call is on its way
  // Light, and waiting for its client for a moment only: between two quick calls. Closed in the
  // gap it loses its next call, so only its own address's newcomers take it (a flood of new
  // addresses' first connections took the checking clients' sessions so).
  bool quick = false;
};

// Who asks for a place: its address, and what the scheduler knows of its calls' cost.
struct Newcomer {
  std::string_view address;
  Cost cost = Cost::kLight;  // its address's
};

inline constexpr size_t kNoRoom = static_cast<size_t>(-1);

// The index of the occupant to close for the newcomer, or kNoRoom when none may be. own_only:
// its address is at its limit, so only its own sessions are looked at, and of those not heavy
// only one that has waited for its client since idle_before (in the unit of `since`) or longer.
size_t ChooseRoomFor(std::span<const Occupant> occupants, const Newcomer& newcomer,
                     bool own_only, int64_t idle_before);

}  // namespace search_rpc

#endif  // ETOVASK_SEARCH_RPC_ROOM_RULE_H_
