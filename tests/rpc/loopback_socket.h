// A connection to a test server on 127.0.0.1 from a chosen loopback address, for tests that
// play clients from many addresses (the server tells them apart by address alone).
#ifndef ETOVASK_TESTS_RPC_LOOPBACK_SOCKET_H_
#define ETOVASK_TESTS_RPC_LOOPBACK_SOCKET_H_

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <string>

namespace search_rpc {

// The connected socket, or -1. receive_buffer: the socket's receive buffer when not zero, set
// before it connects (a small one makes a client that does not read stall the server's send
// soon). *local_port, when given, receives the port the connection was given.
inline int ConnectFromLoopback(const std::string& from, uint16_t port, int receive_buffer = 0,
                               uint16_t* local_port = nullptr) {
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd >= 0 && receive_buffer > 0) {
    setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &receive_buffer, sizeof receive_buffer);
  }
  sockaddr_in local{}, server{};
  local.sin_family = server.sin_family = AF_INET;
  inet_pton(AF_INET, from.c_str(), &local.sin_addr);
  server.sin_port = htons(port);
  inet_pton(AF_INET, "127.0.0.1", &server.sin_addr);
  if (fd < 0 || bind(fd, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0 ||
      connect(fd, reinterpret_cast<sockaddr*>(&server), sizeof server) != 0) {
    if (fd >= 0) close(fd);
    return -1;
  }
  if (local_port != nullptr) {
    socklen_t length = sizeof local;
    getsockname(fd, reinterpret_cast<sockaddr*>(&local), &length);
    *local_port = ntohs(local.sin_port);
  }
  return fd;
}

}  // namespace search_rpc

#endif  // ETOVASK_TESTS_RPC_LOOPBACK_SOCKET_H_
