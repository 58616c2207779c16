#include "search/rpc/connection.h"

#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <system_error>
#include <thread>

namespace search_rpc {
namespace {

// Milliseconds left until the deadline for poll(): -1 waits for ever, 0 means it has passed.
int PollTimeout(Clock::time_point deadline) {
  if (deadline == kNoDeadline) return -1;
  const auto now = Clock::now();
  if (now >= deadline) return 0;
  const auto ms = std::chrono::ceil<std::chrono::milliseconds>(deadline - now).count();
  return ms > 60 * 60 * 1000 ? 60 * 60 * 1000 : static_cast<int>(ms);
}

// Waits for the events on fd; false with a reason on time-out or error.
bool Wait(int fd, short events, Clock::time_point deadline, std::string* error) {
  for (;;) {
    pollfd p{fd, events, 0};
    const int timeout = PollTimeout(deadline);
    const int n = poll(&p, 1, timeout);
    if (n > 0) return true;  // the following call reports errors and hang-ups itself
    if (n == 0) {
      *error = "timed out";
      return false;
    }
    if (errno != EINTR) {
      *error = std::string("poll: ") + std::strerror(errno);
      return false;
    }
  }
}

void SetSocketOptions(int fd) {
  const int one = 1;
  setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
}

// The resolver every name lookup goes through; tests put a slow one in its place.
std::atomic<Resolver> g_resolver{&::getaddrinfo};
// Lookups still running on their helper threads, including those nobody waits for any more.
std::atomic<int> g_pending_lookups{0};
// A resolver that never answers must not collect threads without end.
constexpr int kMaxPendingLookups = 4;

struct Address {
  int family = 0, socktype = 0, protocol = 0;
  sockaddr_storage storage{};
  socklen_t length = 0;
};

void AppendAddresses(const addrinfo* list, std::vector<Address>* out) {
  for (const addrinfo* a = list; a != nullptr; a = a->ai_next) {
    if (a->ai_addrlen > sizeof(sockaddr_storage)) continue;
    Address address;
    address.family = a->ai_family;
    address.socktype = a->ai_socktype;
    address.protocol = a->ai_protocol;
    std::memcpy(&address.storage, a->ai_addr, a->ai_addrlen);
    address.length = a->ai_addrlen;
    out->push_back(address);
  }
}

// One name lookup on a helper thread. The thread and the waiter share this state; whichever
// lets go last frees it, so a waiter that gives up at its deadline leaves nothing behind.
struct Lookup {
  std::mutex mutex;
  std::condition_variable finished;
  bool done = false;
  int rc = 0;
  std::vector<Address> addresses;
};

bool Resolve(const std::string& host, uint16_t port, Clock::time_point deadline,
             std::vector<Address>* out, std::string* error) {
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_flags = AI_NUMERICSERV | AI_NUMERICHOST;
  const std::string service = std::to_string(port);
  // A numeric address is parsed on the spot and never waits for a resolver.
  addrinfo* list = nullptr;
  int rc = getaddrinfo(host.c_str(), service.c_str(), &hints, &list);
  if (rc == 0) {
    AppendAddresses(list, out);
    freeaddrinfo(list);
    return true;
  }
  if (rc != EAI_NONAME) {
    *error = std::string("cannot resolve ") + host + ": " + gai_strerror(rc);
    return false;
  }
  // A name: getaddrinfo may wait on a silent name server for far longer than the connect
  // time-out, so it runs on a helper thread and we wait for it only until the deadline.
  if (g_pending_lookups.fetch_add(1) >= kMaxPendingLookups) {
    g_pending_lookups.fetch_sub(1);
    *error = "cannot resolve " + host + ": earlier lookups still hang";
    return false;
  }
  hints.ai_flags = AI_NUMERICSERV;
  auto lookup = std::make_shared<Lookup>();
  try {
    std::thread([lookup, host, service, hints, resolver = g_resolver.load()] {
      addrinfo* found = nullptr;
      const int result = resolver(host.c_str(), service.c_str(), &hints, &found);
      std::vector<Address> addresses;
      if (result == 0) {
        AppendAddresses(found, &addresses);
        freeaddrinfo(found);
      }
      {
        std::lock_guard<std::mutex> lock(lookup->mutex);
        lookup->rc = result;
        lookup->addresses = std::move(addresses);
        lookup->done = true;
      }
      lookup->finished.notify_all();
      g_pending_lookups.fetch_sub(1);
    }).detach();
  } catch (const std::system_error&) {
    g_pending_lookups.fetch_sub(1);
    *error = "cannot resolve " + host + ": no thread for the lookup";
    return false;
  }
  std::unique_lock<std::mutex> lock(lookup->mutex);
  if (!lookup->finished.wait_until(lock, deadline, [&] { return lookup->done; })) {
    *error = "cannot resolve " + host + ": timed out";
    return false;
  }
  if (lookup->rc != 0) {
    *error = std::string("cannot resolve ") + host + ": " + gai_strerror(lookup->rc);
    return false;
  }
  *out = std::move(lookup->addresses);
  return true;
}

}  // namespace

Resolver SetResolverForTesting(Resolver resolver) { return g_resolver.exchange(resolver); }

int PendingLookupsForTesting() { return g_pending_lookups.load(); }

std::unique_ptr<Connection> Connection::Open(const std::string& host, uint16_t port,
                                             Clock::time_point deadline, std::string* error) {
  std::vector<Address> addresses;
  if (!Resolve(host, port, deadline, &addresses, error)) return nullptr;
  std::unique_ptr<Connection> result;
  *error = "no address";
  for (const Address& a : addresses) {
    if (result) break;
    const int fd = socket(a.family, a.socktype | SOCK_NONBLOCK | SOCK_CLOEXEC, a.protocol);
    if (fd < 0) {
      *error = std::string("socket: ") + std::strerror(errno);
      continue;
    }
    auto candidate = std::make_unique<Connection>(fd);
    if (connect(fd, reinterpret_cast<const sockaddr*>(&a.storage), a.length) != 0) {
      if (errno != EINPROGRESS) {
        *error = std::string("connect: ") + std::strerror(errno);
        continue;
      }
      if (!Wait(fd, POLLOUT, deadline, error)) {
        *error = "connect " + *error;
        continue;
      }
      int so_error = 0;
      socklen_t len = sizeof so_error;
      if (getsockopt(fd, SOL_SOCKET, SO_ERROR, &so_error, &len) != 0 || so_error != 0) {
        *error = std::string("connect: ") + std::strerror(so_error ? so_error : errno);
        continue;
      }
    }
    result = std::move(candidate);
  }
  if (result) error->clear();
  return result;
}

Connection::Connection(int fd) : fd_(fd), in_(std::make_unique<uint8_t[]>(kReceiveBuffer)) {
  send_parts_.reserve(kMaxSendParts);
  // Blocking from here on: the kernel's time-outs (Arm) bound every wait, so a receive that
  // has to wait is one system call rather than a failed receive, a poll and a second receive.
  const int flags = fcntl(fd_, F_GETFL);
  if (flags >= 0 && (flags & O_NONBLOCK)) fcntl(fd_, F_SETFL, flags & ~O_NONBLOCK);
  SetSocketOptions(fd_);
}

Connection::~Connection() {
  if (fd_ >= 0) close(fd_);
}

bool Connection::Arm(int option, Clock::time_point deadline,
                     std::optional<Clock::time_point>* reading, bool force,
                     Clock::duration* armed, std::string* error) {
  Clock::duration want = Clock::duration::zero();  // zero: no time-out, as the kernel reads it
  if (deadline != kNoDeadline) {
    const auto now = reading->has_value() ? **reading : Clock::now();
    reading->reset();
    if (now >= deadline) {
      *error = "timed out";
      return false;
    }
    want = deadline - now;
    if (!force && *armed != Clock::duration::zero() && *armed <= want + kDeadlineSlack) return true;
  } else if (*armed == Clock::duration::zero()) {
    return true;
  }
  // Never zero for a real deadline: the kernel would read that as "wait for ever".
  const auto us = std::max<int64_t>(1, std::chrono::ceil<std::chrono::microseconds>(want).count());
  const timeval tv{static_cast<time_t>(us / 1000000), static_cast<suseconds_t>(us % 1000000)};
  if (setsockopt(fd_, SOL_SOCKET, option, &tv, sizeof tv) != 0) {
    *error = std::string("setsockopt: ") + std::strerror(errno);
    return false;
  }
  *armed = want;
  return true;
}

bool Connection::SendAll(std::span<const uint8_t> bytes, const Deadline& deadline,
                         std::string* error) {
  const std::span<const uint8_t> parts[1] = {bytes};
  return SendGather(parts, deadline, error);
}

bool Connection::SendGather(std::span<const std::span<const uint8_t>> parts,
                            const Deadline& deadline, std::string* error) {
  if (parts.size() > kMaxSendParts) {
    *error = "too many parts";
    return false;
  }
  size_t total = 0;
  for (const auto& p : parts) total += p.size();
  // A few kilobytes are joined and sent as one buffer: copying them costs less than the
  // kernel's taking in a message header and an iovec array.
  if (total <= kJoinedSendLimit && parts.size() > 1) {
    uint8_t joined[kJoinedSendLimit];
    size_t at = 0;
    for (const auto& p : parts) {
      if (!p.empty()) std::memcpy(joined + at, p.data(), p.size());
      at += p.size();
    }
    const std::span<const uint8_t> one[1] = {std::span<const uint8_t>(joined, total)};
    return SendGather(one, deadline, error);
  }
  size_t sent = 0;
  if (opening_sent_ > 0) {
    // The PDU's opening went out ahead of it: only the rest is sent.
    const std::span<const uint8_t> first = parts.empty() ? std::span<const uint8_t>() : parts[0];
    if (first.size() < opening_sent_ ||
        std::memcmp(first.data(), kPduOpening, opening_sent_) != 0) {
      *error = "not a PDU after its opening";
      return false;
    }
    sent = opening_sent_;
    opening_sent_ = 0;
  }
  bool force = false;
  send_stalled_ = false;
  std::optional<Clock::time_point> reading = deadline.reading();
  // With a stall limit, each wait ends by the limit from the last progress (or the start).
  const bool stall_limited = send_stall_limit_ != Clock::duration::zero();
  auto stall_deadline = [&](Clock::time_point now) {
    return now < deadline.at() && deadline.at() - now > send_stall_limit_ ? now + send_stall_limit_
                                                                          : deadline.at();
  };
  Clock::time_point until = deadline.at();
  if (stall_limited) until = stall_deadline(reading ? *reading : Clock::now());
  while (sent < total) {
    // The iovecs of what is still unsent.
    iovec vec[kMaxSendParts];
    size_t count = 0, start = 0;
    for (const auto& p : parts) {
      if (sent < start + p.size()) {
        const size_t skip = sent > start ? sent - start : 0;
        vec[count++] = {const_cast<uint8_t*>(p.data()) + skip, p.size() - skip};
      }
      start += p.size();
    }
    if (!Arm(SO_SNDTIMEO, until, &reading, force, &send_timeout_, error)) {
      send_stalled_ = *error == "timed out" && until < deadline.at();
      *error = send_stalled_ ? std::string("send stalled") : "send " + *error;
      return false;
    }
    ssize_t n = 0;
    if (count == 1) {
      n = send(fd_, vec[0].iov_base, vec[0].iov_len, MSG_NOSIGNAL);
    } else {
      msghdr message{};
      message.msg_iov = vec;
      message.msg_iovlen = count;
      n = sendmsg(fd_, &message, MSG_NOSIGNAL);
    }
    if (n > 0) {
      sent += static_cast<size_t>(n);
      if (stall_limited && sent < total) until = stall_deadline(Clock::now());
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    // The armed time-out ran out; Arm decides whether the deadline has passed too.
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      force = true;
      continue;
    }
    if (errno == EPIPE || errno == ECONNRESET) peer_gone_ = true;
    *error = std::string("send: ") + std::strerror(errno);
    return false;
  }
  return true;
}

bool Connection::SendFragments(uint8_t type, uint32_t call_id, uint16_t context_id,
                               uint16_t opnum, std::span<const std::span<const uint8_t>> pieces,
                               uint16_t max_frag, const Deadline& deadline,
                               std::string* error) {
  // A fragment is its header and at most one slice of each piece.
  const size_t parts_per_fragment = 1 + pieces.size();
  if (parts_per_fragment > kMaxSendParts) {
    *error = "too many parts";
    return false;
  }
  const size_t batch = kMaxSendParts / parts_per_fragment;  // fragments per write
  size_t total = 0;
  for (const auto& piece : pieces) total += piece.size();
  const size_t per_fragment = StubBytesPerFragment(max_frag);
  // The headers of a batch stay where they are until it is sent.
  uint8_t headers[kMaxSendParts][kRequestHeaderSize];
  std::vector<std::span<const uint8_t>>& parts = send_parts_;
  parts.clear();
  size_t fragments = 0, offset = 0;
  // Only the first write may take the deadline's reading for the time now.
  Deadline until = deadline;
  do {
    const size_t n = std::min(per_fragment, total - offset);
    uint8_t flags = 0;
    if (offset == 0) flags |= kPfcFirstFrag;
    if (offset + n == total) flags |= kPfcLastFrag;
    WriteFragmentHeader(headers[fragments], type, flags, call_id, context_id, opnum, n,
                        total - offset);
    parts.emplace_back(headers[fragments++], kRequestHeaderSize);
    // The fragment carries whatever parts of the pieces fall in [offset, offset + n).
    size_t start = 0;
    for (const auto& piece : pieces) {
      const size_t from = std::max(offset, start), to = std::min(offset + n, start + piece.size());
      if (from < to) parts.push_back(piece.subspan(from - start, to - from));
      start += piece.size();
    }
    offset += n;
    if (offset == total || fragments == batch) {
      if (!SendGather(parts, until, error)) return false;
      until = deadline.at();
      parts.clear();
      fragments = 0;
    }
  } while (offset < total);
  return true;
}

bool Connection::ReadExact(uint8_t* out, size_t n, const Deadline& deadline,
                           std::string* error) {
  // First what an earlier receive already brought.
  size_t got = std::min(n, in_end_ - in_begin_);
  if (got > 0) {
    std::memcpy(out, in_.get() + in_begin_, got);
    in_begin_ += got;
  }
  bool force = false;
  std::optional<Clock::time_point> reading = deadline.reading();
  while (got < n) {
    if (!Arm(SO_RCVTIMEO, deadline.at(), &reading, force, &receive_timeout_, error)) {
      *error = "receive " + *error;
      return false;
    }
    // A small PDU costs one receive: what is wanted and whatever the peer sent after it (the
    // next PDU's header, the rest of the PDU) come in together. A short read (a header) comes
    // into the buffer and is copied out; a longer one goes straight to out with the buffer
    // behind it, which after a large read takes no more than a header's worth: the stub that
    // follows is better read straight into its place than copied there. (The buffer is empty
    // here: a read takes what it holds before it receives.)
    const bool small = n - got <= kPlainReceiveLimit;
    ssize_t r = 0;
    if (small) {
      // A plain receive into the buffer, then a copy out: cheaper for a header's few bytes
      // than the kernel's taking in a message header and an iovec array.
      r = recv(fd_, in_.get(), kReceiveBuffer, 0);
    } else {
      const size_t catch_size = n - got >= kReceiveBuffer ? kLargeReadCatch : kReceiveBuffer;
      iovec vec[2] = {{out + got, n - got}, {in_.get(), catch_size}};
      msghdr message{};
      message.msg_iov = vec;
      message.msg_iovlen = 2;
      r = recvmsg(fd_, &message, 0);
    }
    if (r > 0) {
      bytes_received_ += static_cast<uint64_t>(r);
      const size_t taken = std::min(static_cast<size_t>(r), n - got);
      if (small) {
        std::memcpy(out + got, in_.get(), taken);
        in_begin_ = taken;
        in_end_ = static_cast<size_t>(r);
      } else {
        in_begin_ = 0;
        in_end_ = static_cast<size_t>(r) - taken;
      }
      got += taken;
      continue;
    }
    if (r == 0) {
      peer_gone_ = true;
      *error = "connection closed by peer";
      return false;
    }
    if (errno == EINTR) continue;
    if (errno == EAGAIN || errno == EWOULDBLOCK) {
      force = true;
      continue;
    }
    if (errno == ECONNRESET) peer_gone_ = true;
    *error = std::string("receive: ") + std::strerror(errno);
    return false;
  }
  return true;
}

bool Connection::ReadPdu(const Deadline& deadline, std::vector<uint8_t>* pdu,
                         PduHeader* header, std::string* error) {
  pdu->resize(kPduHeaderSize);
  if (!ReadExact(pdu->data(), kPduHeaderSize, deadline, error)) return false;
  if (!ParseHeader(*pdu, header)) {
    *error = "malformed PDU header";
    return false;
  }
  pdu->resize(header->frag_length);
  // The header may have been waited for, so the deadline's reading is no longer now.
  return ReadExact(pdu->data() + kPduHeaderSize, header->frag_length - kPduHeaderSize,
                   deadline.at(), error);
}

void Connection::Shutdown() { shutdown(fd_, SHUT_RDWR); }

bool Connection::SendOpening(int fd) {
  return send(fd, kPduOpening, sizeof kPduOpening, MSG_NOSIGNAL | MSG_DONTWAIT) ==
         static_cast<ssize_t>(sizeof kPduOpening);
}

bool Connection::PeerGone() {
  if (peer_gone_) return true;
  pollfd p{fd_, POLLRDHUP, 0};
  if (poll(&p, 1, 0) <= 0) return false;
  if ((p.revents & (POLLHUP | POLLERR)) != 0) return true;
  if ((p.revents & POLLRDHUP) != 0 && opening_sent_ == 0) {
    // Its side is closed: whether it still reads, only sending tells.
    if (SendOpening(fd_)) {
      OpeningSent();
    } else if (errno == EPIPE || errno == ECONNRESET) {
      return true;
    }
  }
  return false;
}

}  // namespace search_rpc
