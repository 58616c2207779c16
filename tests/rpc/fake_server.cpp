/*
 * Plays the server side of DCE/RPC connections on loopback, as a test's script directs. The
 * FakeServer constructor listens and starts one thread, which accepts a connection, hands it to
 * the script as a Peer, closes it and only then accepts the next. A script can answer the bind
 * with AcceptBind, collect a call with ReadRequest, and Send what ResponsePdu or
 * FragmentedResponse builds for that request's call_id. Destroying the FakeServer wakes the thread
 * through a pipe and joins it.
 */
#include "tests/rpc/fake_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <cstdio>
#include <stdexcept>

namespace rpc_test {
namespace {

uint16_t Get16(const Bytes& b, size_t at, bool le) {
  return le ? static_cast<uint16_t>(b[at] | b[at + 1] << 8)
            : static_cast<uint16_t>(b[at] << 8 | b[at + 1]);
}

// Little-endian only, so callers rely on a client that sends that order. The top byte is cast
// before its shift because 0x80 << 24 does not fit a signed int.
uint32_t Get32(const Bytes& b, size_t at) {
  return b[at] | b[at + 1] << 8 | b[at + 2] << 16 | static_cast<uint32_t>(b[at + 3]) << 24;
}

void Put16(Bytes* b, uint16_t v, bool be) {
  if (be) {
    b->push_back(static_cast<uint8_t>(v >> 8));
    b->push_back(static_cast<uint8_t>(v));
  } else {
    b->push_back(static_cast<uint8_t>(v));
    b->push_back(static_cast<uint8_t>(v >> 8));
  }
}

// For v = 0x12345678, be appends 12 34 56 78 and otherwise 78 56 34 12.
void Put32(Bytes* b, uint32_t v, bool be) {
  for (int i = 0; i < 4; ++i) b->push_back(static_cast<uint8_t>(v >> (8 * (be ? 3 - i : i))));
}

}  // namespace

Bytes Hex(const std::string& hex) {
  Bytes out;
  // The first digit of a pair, or -1 when none is pending. Skipped characters leave it alone, so
  // "0 3" gives the byte 03; a lone last digit is dropped.
  int nibble = -1;
  for (char c : hex) {
    int v;
    if (c >= '0' && c <= '9') v = c - '0';
    else if (c >= 'a' && c <= 'f') v = c - 'a' + 10;
    else if (c >= 'A' && c <= 'F') v = c - 'A' + 10;
    else continue;
    if (nibble < 0) {
      nibble = v;
    } else {
      out.push_back(static_cast<uint8_t>(nibble << 4 | v));
      nibble = -1;
    }
  }
  return out;
}

std::string ToHex(const Bytes& bytes) {
  std::string out;
  char buf[3];
  for (uint8_t b : bytes) {
    std::snprintf(buf, sizeof buf, "%02x", b);
    out += buf;
  }
  return out;
}

bool Peer::ReadPdu(Bytes* pdu) {
  pdu->assign(16, 0);
  size_t got = 0;
  // got carries over between the two calls, so the second reads only what follows the 16-byte
  // header. A close, an error or the receive timeout ends either with false.
  auto read_to = [&](size_t want) {
    while (got < want) {
      const ssize_t n = recv(fd_, pdu->data() + got, want - got, 0);
      if (n <= 0) return false;
      got += static_cast<size_t>(n);
    }
    return true;
  };
  if (!read_to(16)) return false;
  // The high nibble of byte 4 gives the sender's byte order, 1 for little-endian, and has to be
  // known before the length is read.
  const uint16_t length = Get16(*pdu, 8, ((*pdu)[4] >> 4) == 1);
  if (length < 16) return false;
  pdu->resize(length);
  return read_to(length);
}

bool Peer::AcceptBind() {
  Bytes bind;
  if (!ReadPdu(&bind) || bind[2] != 11) return false;
  const uint32_t call_id = Get32(bind, 12);
  // bind_ack: max frags, assoc group, secondary address "11000", one accepted NDR 2.0 result.
  Bytes ack = Hex("05000c03 10000000 0000 0000");
  Put32(&ack, call_id, false);
  const Bytes body = Hex(
      "f8fff8ff 78560000 0600 3131303030 00"
      "01000000 0000 0000 045d888aeb1cc9119fe808002b104860 02000000");
  ack.insert(ack.end(), body.begin(), body.end());
  // The length is patched in once the size is known: 16 header bytes and 44 of body give 60.
  ack[8] = static_cast<uint8_t>(ack.size());
  ack[9] = static_cast<uint8_t>(ack.size() >> 8);
  Send(ack);
  return true;
}

bool Peer::ReadRequest(Request* request) {
  request->stub.clear();
  for (;;) {
    Bytes pdu;
    if (!ReadPdu(&pdu) || pdu[2] != 0 || pdu.size() < 24) return false;
    request->call_id = Get32(pdu, 12);
    request->opnum = Get16(pdu, 22, true);
    request->stub.insert(request->stub.end(), pdu.begin() + 24, pdu.end());
    // Flag 0x02 marks the last fragment; until it comes, each stub part after the 24-byte header
    // is appended.
    if (pdu[3] & 0x02) return true;
  }
}

void Peer::Send(const Bytes& bytes) {
  size_t sent = 0;
  while (sent < bytes.size()) {
    const ssize_t n = send(fd_, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
    if (n <= 0) return;
    sent += static_cast<size_t>(n);
  }
}

void Peer::Reset() {
  // A zero linger time only arms the reset: it is sent when the server thread closes fd_ after the
  // script returns.
  linger l{1, 0};
  setsockopt(fd_, SOL_SOCKET, SO_LINGER, &l, sizeof l);
}

Bytes ResponsePdu(uint32_t call_id, const Bytes& stub, bool big_endian, uint8_t flags) {
  Bytes pdu = {5, 0, 2, flags, static_cast<uint8_t>(big_endian ? 0x00 : 0x10), 0, 0, 0};
  // The length field has 16 bits and includes the 24-byte header, so a stub may have at most 65511
  // bytes.
  Put16(&pdu, static_cast<uint16_t>(24 + stub.size()), big_endian);
  Put16(&pdu, 0, big_endian);
  Put32(&pdu, call_id, big_endian);
  Put32(&pdu, static_cast<uint32_t>(stub.size()), big_endian);
  Put16(&pdu, 0, big_endian);
  pdu.push_back(0);
  pdu.push_back(0);
  pdu.insert(pdu.end(), stub.begin(), stub.end());
  return pdu;
}

Bytes FragmentedResponse(uint32_t call_id, const Bytes& stub, size_t chunk, bool big_endian) {
  Bytes out;
  // chunk must not be 0. A stub of 10 bytes with chunk 4 gives parts of 4, 4 and 2 with flags 1, 0
  // and 2; an empty stub gives no PDU.
  for (size_t at = 0; at < stub.size(); at += chunk) {
    const size_t n = std::min(chunk, stub.size() - at);
    uint8_t flags = 0;
    if (at == 0) flags |= 0x01;
    if (at + n == stub.size()) flags |= 0x02;
    const Bytes part(stub.begin() + at, stub.begin() + at + n);
    const Bytes pdu = ResponsePdu(call_id, part, big_endian, flags);
    out.insert(out.end(), pdu.begin(), pdu.end());
  }
  return out;
}

FakeServer::FakeServer(Script script) : script_(std::move(script)) {
  listen_fd_ = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (listen_fd_ < 0 || bind(listen_fd_, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0 ||
      listen(listen_fd_, 16) != 0 || pipe(wake_) != 0) {
    throw std::runtime_error("fake server cannot listen");
  }
  socklen_t len = sizeof sa;
  // Binding to port 0 let the system choose a free port, which is read back here.
  getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&sa), &len);
  port_ = ntohs(sa.sin_port);
  thread_ = std::thread([this] {
    for (;;) {
      pollfd fds[2] = {{listen_fd_, POLLIN, 0}, {wake_[0], POLLIN, 0}};
      if (poll(fds, 2, -1) < 0 || fds[1].revents) return;
      const int fd = accept(listen_fd_, nullptr, nullptr);
      if (fd < 0) continue;
      // A script never waits longer than this for the client: long enough for a client on a
      // loaded machine under the sanitizers, short enough that a hung one ends the test.
      timeval tv{30, 0};
      setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
      ++connections_;
      Peer peer(fd);
      script_(peer);
      close(fd);
    }
  });
}

FakeServer::~FakeServer() {
  (void)!write(wake_[1], "x", 1);
  // A script still running is finished first, as the thread looks at the pipe only between
  // connections. The descriptors are closed after the join because the thread polls them.
  thread_.join();
  close(listen_fd_);
  close(wake_[0]);
  close(wake_[1]);
}

}  // namespace rpc_test
