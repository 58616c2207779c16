#include "search/rpc/connection.h"

#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/uio.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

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

}  // namespace

std::unique_ptr<Connection> Connection::Open(const std::string& host, uint16_t port,
                                             Clock::time_point deadline, std::string* error) {
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_flags = AI_NUMERICSERV;
  addrinfo* list = nullptr;
  const std::string service = std::to_string(port);
  const int rc = getaddrinfo(host.c_str(), service.c_str(), &hints, &list);
  if (rc != 0) {
    *error = std::string("cannot resolve ") + host + ": " + gai_strerror(rc);
    return nullptr;
  }
  std::unique_ptr<Connection> result;
  *error = "no address";
  for (addrinfo* a = list; a != nullptr && !result; a = a->ai_next) {
    const int fd = socket(a->ai_family, a->ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC,
                          a->ai_protocol);
    if (fd < 0) {
      *error = std::string("socket: ") + std::strerror(errno);
      continue;
    }
    auto candidate = std::make_unique<Connection>(fd);
    if (connect(fd, a->ai_addr, a->ai_addrlen) != 0) {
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
  freeaddrinfo(list);
  if (result) error->clear();
  return result;
}

Connection::Connection(int fd) : fd_(fd) {
  const int flags = fcntl(fd_, F_GETFL);
  if (flags >= 0) fcntl(fd_, F_SETFL, flags | O_NONBLOCK);
  SetSocketOptions(fd_);
}

Connection::~Connection() {
  if (fd_ >= 0) close(fd_);
}

bool Connection::SendAll(std::span<const uint8_t> bytes, Clock::time_point deadline,
                         std::string* error) {
  const std::span<const uint8_t> parts[1] = {bytes};
  return SendGather(parts, deadline, error);
}

bool Connection::SendGather(std::span<const std::span<const uint8_t>> parts,
                            Clock::time_point deadline, std::string* error) {
  constexpr size_t kMaxParts = 8;
  if (parts.size() > kMaxParts) {
    *error = "too many parts";
    return false;
  }
  size_t total = 0;
  for (const auto& p : parts) total += p.size();
  size_t sent = 0;
  while (sent < total) {
    // The iovecs of what is still unsent.
    iovec vec[kMaxParts];
    size_t count = 0, start = 0;
    for (const auto& p : parts) {
      if (sent < start + p.size()) {
        const size_t skip = sent > start ? sent - start : 0;
        vec[count++] = {const_cast<uint8_t*>(p.data()) + skip, p.size() - skip};
      }
      start += p.size();
    }
    msghdr message{};
    message.msg_iov = vec;
    message.msg_iovlen = count;
    const ssize_t n = sendmsg(fd_, &message, MSG_NOSIGNAL);
    if (n > 0) {
      sent += static_cast<size_t>(n);
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      if (!Wait(fd_, POLLOUT, deadline, error)) {
        *error = "send " + *error;
        return false;
      }
      continue;
    }
    *error = std::string("send: ") + std::strerror(errno);
    return false;
  }
  return true;
}

bool Connection::ReadExact(uint8_t* out, size_t n, Clock::time_point deadline,
                           std::string* error) {
  size_t got = 0;
  while (got < n) {
    const ssize_t r = recv(fd_, out + got, n - got, 0);
    if (r > 0) {
      got += static_cast<size_t>(r);
      continue;
    }
    if (r == 0) {
      *error = "connection closed by peer";
      return false;
    }
    if (errno == EINTR) continue;
    if (errno == EAGAIN || errno == EWOULDBLOCK) {
      if (!Wait(fd_, POLLIN, deadline, error)) {
        *error = "receive " + *error;
        return false;
      }
      continue;
    }
    *error = std::string("receive: ") + std::strerror(errno);
    return false;
  }
  return true;
}

bool Connection::ReadPdu(Clock::time_point deadline, std::vector<uint8_t>* pdu,
                         PduHeader* header, std::string* error) {
  pdu->resize(kPduHeaderSize);
  if (!ReadExact(pdu->data(), kPduHeaderSize, deadline, error)) return false;
  if (!ParseHeader(*pdu, header)) {
    *error = "malformed PDU header";
    return false;
  }
  pdu->resize(header->frag_length);
  return ReadExact(pdu->data() + kPduHeaderSize, header->frag_length - kPduHeaderSize, deadline,
                   error);
}

bool Connection::IdleConnectionBroken() const {
  pollfd p{fd_, POLLIN | POLLRDHUP, 0};
  const int n = poll(&p, 1, 0);
  return n != 0;  // readable, hung up, errored, or poll itself failed
}

void Connection::Shutdown() { shutdown(fd_, SHUT_RDWR); }

}  // namespace search_rpc
