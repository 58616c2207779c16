// Newcomers for whom no session may give way yet (see ChooseRoomFor), each waiting a short
// while for a place: a session that ends, or comes to be one that may give way. Between one
// caller's reply and its next connection, or while a churning neighbour's session ends, a place
// is a moment away; turning the newcomer away at once would cost its client the call.
//
// Invariant: at most `capacity` guests wait, in order of their address's cost (light first),
// then of arrival, and none longer than `wait`. A newcomer that finds the room full takes the
// place of the last guest of a costlier address, else it is itself turned away; so a flood of
// costly addresses cannot fill the room against a light caller, and a guest's descriptor is
// held for `wait` at most. A newcomer waits only when no place may be taken for it, and an
// idle place always may (see ChooseRoomFor): a full room turns nobody away while one exists.
#ifndef ETOVASK_SEARCH_RPC_WAITING_ROOM_H_
#define ETOVASK_SEARCH_RPC_WAITING_ROOM_H_

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "search/rpc/room_rule.h"

namespace search_rpc {

class WaitingRoom {
 public:
  struct Guest {
    int fd = -1;
    std::string peer;     // address and port, for the log
    std::string address;  // the address alone
    Cost cost = Cost::kLight;
    int64_t since = 0;    // when it came, in the unit of `wait`
    bool own_limit = false;  // the last time it looked, its address was at its limit
  };

  WaitingRoom(size_t capacity, int64_t wait) : capacity_(capacity), wait_(wait) {}

  // Lets the guest wait; returns the one turned away for it (itself, when the room is full of
  // guests no costlier), or nothing.
  std::optional<Guest> Enter(Guest guest);
  // The guests in the order they are to be given a place.
  const std::vector<Guest>& guests() const { return guests_; }
  Guest& at(size_t i) { return guests_[i]; }
  bool empty() const { return guests_.empty(); }
  // Takes the i-th guest out (given a place, or gone).
  Guest Leave(size_t i);
  // Takes out and returns those that have waited their while by `now`.
  std::vector<Guest> Overdue(int64_t now);

 private:
  size_t capacity_;
  int64_t wait_;
  std::vector<Guest> guests_;
};

}  // namespace search_rpc

#endif  // ETOVASK_SEARCH_RPC_WAITING_ROOM_H_
