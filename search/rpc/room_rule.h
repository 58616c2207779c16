// Who gives up a place in the connection table to a newcomer.
//
// Only a session that does no work for its client at the moment may: one that waits for its
// client (between calls, or sending a reply the client is not taking) or one whose call waits
// for a road. A session whose call runs on a road is never chosen. An address's load is the
// places it holds, those of sessions whose call (or last call) was heavy counted twice.
// Among the sessions that may give way, in order:
//   1. a heavy session that waits for its client, then one whose heavy call waits for a road,
//      from an address that holds more heavy sessions than the newcomer's address; the address
//      holding the most first;
//   2. the session that has waited longest for its client, from an address whose load is at
//      least the newcomer's address's;
//   3. any other session whose call waits for a road, from an address whose load is more than
//      the newcomer's address's; the address with the most first.
// Within each step the one that has waited longest goes first. So heavy callers give way
// before anyone else and to anyone holding fewer of them, a user's small calls are the last
// to be disturbed, and an address can only take places of addresses that hold as many or
// more (for a call waiting for a road: more). An address that holds heavy sessions itself takes
// a heavy session's place of another address only from one holding at least two more of them, so that
// heavy callers who connect again at once do not trade places without end.
//
// When the newcomer's own address is at its limit, room is made among that address's
// sessions alone, in the same order, without the comparisons between addresses.
#ifndef ETOVASK_SEARCH_RPC_ROOM_RULE_H_
#define ETOVASK_SEARCH_RPC_ROOM_RULE_H_

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

namespace search_rpc {

struct Occupant {
  enum class Doing { kAnswering, kWaitingForClient, kWaitingForRoad };
  std::string_view address;
  Doing doing = Doing::kAnswering;
  bool heavy = false;  // its call, or its last one, asks for more than a page
  int64_t since = 0;   // since when it has waited, in any steady unit
};

inline constexpr size_t kNoRoom = static_cast<size_t>(-1);

// The index of the occupant to close for a newcomer from `address`, or kNoRoom when none may
// be. own_only: the address is at its limit, so only its own sessions are looked at.
size_t ChooseRoomFor(std::span<const Occupant> occupants, std::string_view address,
                     bool own_only);

}  // namespace search_rpc

#endif  // ETOVASK_SEARCH_RPC_ROOM_RULE_H_
