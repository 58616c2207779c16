// One TCP connection carrying DCE/RPC PDUs, with every wait bounded by a deadline.
//
// Once connected the socket blocks, and the kernel's send and receive time-outs are kept within
// the caller's deadline (see Arm), so a silent or stalled peer costs at most the caller's
// time-out (plus kDeadlineSlack) while a wait costs a single system call. Receives go through a
// small buffer: a PDU that fits arrives in one receive. Writes never raise SIGPIPE. One thread
// may read while another writes; neither side is for two threads at once.
#ifndef ETOVASK_SEARCH_RPC_CONNECTION_H_
#define ETOVASK_SEARCH_RPC_CONNECTION_H_

#include <netdb.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "search/rpc/pdu.h"

namespace search_rpc {

using Clock = std::chrono::steady_clock;
inline constexpr Clock::time_point kNoDeadline = Clock::time_point::max();

// When the waits of one send or receive must end. One made with After() also carries the clock
// reading it was computed from, and the operation arms its first wait from that reading instead
// of reading the clock again: it is meant for an operation that starts straight away, before
// anything else has had a chance to block (the reading is then early by microseconds, well
// within Connection::kDeadlineSlack). One made from a time point carries no reading.
class Deadline {
 public:
  Deadline(Clock::time_point at) : at_(at) {}  // NOLINT(google-explicit-constructor)
  static Deadline After(Clock::duration d) {
    const auto now = Clock::now();
    return Deadline(now + d, now);
  }

  Clock::time_point at() const { return at_; }
  const std::optional<Clock::time_point>& reading() const { return reading_; }

 private:
  Deadline(Clock::time_point at, Clock::time_point reading) : at_(at), reading_(reading) {}

  Clock::time_point at_;
  std::optional<Clock::time_point> reading_;
};

// getaddrinfo's signature: what Connection::Open resolves names with.
using Resolver = int (*)(const char* node, const char* service, const addrinfo* hints,
                         addrinfo** result);
// Puts another resolver in place (a slow one, say) and returns the one before. Its results are
// released with freeaddrinfo.
Resolver SetResolverForTesting(Resolver resolver);
// Name lookups whose helper threads have not finished yet.
int PendingLookupsForTesting();

class Connection {
 public:
  // Resolves host and connects to the first address that answers, all before the deadline. A
  // numeric address is taken as it stands; a name is looked up on a helper thread that is left
  // to finish on its own when the deadline passes first (at most a few such lookups at a time).
  static std::unique_ptr<Connection> Open(const std::string& host, uint16_t port,
                                          Clock::time_point deadline, std::string* error);
  // Takes ownership of a connected socket (the server's accepted ones); makes it non-blocking.
  explicit Connection(int fd);
  ~Connection();
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  // A send whose peer takes nothing for this long fails ("send stalled"), whatever its
  // deadline; each time the peer takes some bytes it gets this long again. Zero (the default):
  // only the deadline bounds a send. A server sets it so that a client that stops reading is
  // given up on soon, while one that reads a large reply slowly but steadily still gets it all.
  void SetSendStallLimit(Clock::duration limit) { send_stall_limit_ = limit; }
  // The last send failed because its peer took nothing for the stall limit.
  bool SendStalled() const { return send_stalled_; }

  bool SendAll(std::span<const uint8_t> bytes, const Deadline& deadline, std::string* error);
  // Sends the parts (at most kMaxSendParts) in order as one gather write where the socket takes them, so
  // fragment headers and their slices of a large stub leave together without being copied
  // side by side.
  bool SendGather(std::span<const std::span<const uint8_t>> parts, const Deadline& deadline,
                  std::string* error);
  // Sends stub data, given as consecutive pieces, as the fragments of one request or response
  // (see StubBytesPerFragment): each fragment goes out as its header and slices of the pieces,
  // gathered into as few writes as the part limit allows, so no stub is ever copied into a
  // buffer of fragments (a page image of 300 KB leaves in one write).
  bool SendFragments(uint8_t type, uint32_t call_id, uint16_t context_id, uint16_t opnum,
                     std::span<const std::span<const uint8_t>> pieces, uint16_t max_frag,
                     const Deadline& deadline, std::string* error);
  // Reads exactly one PDU: its 16-byte header (checked with ParseHeader), then the rest of
  // frag_length. pdu holds the whole PDU afterwards.
  bool ReadPdu(const Deadline& deadline, std::vector<uint8_t>* pdu, PduHeader* header,
               std::string* error);
  // Reads exactly n bytes.
  bool ReadExact(uint8_t* out, size_t n, const Deadline& deadline, std::string* error);
  // Bytes already received that nobody has read: on a connection that should be idle they are
  // unsolicited, and would put request and reply out of step.
  bool HasUnreadBytes() const { return in_end_ != in_begin_; }
  // True once a send or receive found the connection closed or reset by the peer.
  bool peer_gone() const { return peer_gone_; }
  // Bytes received from the peer so far.
  uint64_t bytes_received() const { return bytes_received_; }
  // Wakes a thread blocked in ReadPdu or SendAll on this connection (used to stop a server).
  void Shutdown();

  // Whether the peer is gone, for a server whose client waits for an answer: looks without
  // reading or waiting. Only a socket that hung up or failed says so: a client may shut down its
  // sending side once its request is out and still read the reply, and the socket cannot tell
  // that from a close until something is sent. So the first time the peer's side is seen closed,
  // kPduOpening is sent ahead of the answer (see SendOpening): a client still reading takes it as
  // the start of its reply, the system of one that closed resets the connection, and a later
  // look sees that. For the one thread that sends on this connection, between PDUs.
  bool PeerGone();
  // The bytes every PDU this system sends begins with: the protocol's version, 5.0.
  static constexpr uint8_t kPduOpening[2] = {5, 0};
  // Sends kPduOpening on a connected socket between PDUs, without waiting; false when it
  // could not (the peer is gone, or the socket takes nothing now).
  static bool SendOpening(int fd);
  // kPduOpening has been sent ahead of the next PDU (by SendOpening): that PDU leaves without
  // it.
  void OpeningSent() { opening_sent_ = sizeof kPduOpening; }
  int fd() const { return fd_; }

  // How far a wait may run past its deadline: the kernel's time-out is reset only when the one
  // in force would overshoot by more, so back-to-back calls cost no extra system call.
  static constexpr Clock::duration kDeadlineSlack = std::chrono::milliseconds(50);
  // The most parts one SendGather takes.
  static constexpr size_t kMaxSendParts = 64;

 private:
  static constexpr size_t kReceiveBuffer = 16 * 1024;
  // What a large read lets the buffer take beyond it: room for the next fragment's header.
  static constexpr size_t kLargeReadCatch = 64;
  // Sends up to this size go out as one joined buffer rather than gathered.
  static constexpr size_t kJoinedSendLimit = 4096;
  // Reads up to this size receive into the buffer and copy out.
  static constexpr size_t kPlainReceiveLimit = 256;

  // Sets the socket option (SO_RCVTIMEO or SO_SNDTIMEO) so that the next wait ends by the
  // deadline, unless the time-out in force (*armed; zero is none) already does; force sets it
  // anew (after a wait that ended early). The time now is *reading when there is one (which is
  // then used up: later waits of the same operation read the clock). False when the deadline
  // has passed.
  bool Arm(int option, Clock::time_point deadline, std::optional<Clock::time_point>* reading,
           bool force, Clock::duration* armed, std::string* error);

  int fd_;
  // Bytes received beyond what the last read wanted: [in_begin_, in_end_) of in_. Only ever
  // non-empty between reads; a read takes from it before it receives again.
  std::unique_ptr<uint8_t[]> in_;
  size_t in_begin_ = 0;
  size_t in_end_ = 0;
  // Written by the reading and the writing side alike.
  std::atomic<bool> peer_gone_{false};
  uint64_t bytes_received_ = 0;
  // SendFragments' list of what goes out, kept for its room (the sending side's only).
  std::vector<std::span<const uint8_t>> send_parts_;
  Clock::duration receive_timeout_ = Clock::duration::zero();
  Clock::duration send_timeout_ = Clock::duration::zero();
  Clock::duration send_stall_limit_ = Clock::duration::zero();
  bool send_stalled_ = false;
  // The bytes of kPduOpening already sent ahead of the next PDU (see PeerGone).
  size_t opening_sent_ = 0;
};

}  // namespace search_rpc

#endif  // ETOVASK_SEARCH_RPC_CONNECTION_H_
