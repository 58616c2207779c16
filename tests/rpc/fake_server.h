// A scripted DCE/RPC peer on 127.0.0.1 for the client tests: every accepted connection runs the
// script, which reads and writes raw bytes, so a test can send exactly the malformed or
// unusual reply it is about.
#ifndef ETOVASK_TESTS_RPC_FAKE_SERVER_H_
#define ETOVASK_TESTS_RPC_FAKE_SERVER_H_

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>
#include <thread>
#include <vector>

namespace rpc_test {

using Bytes = std::vector<uint8_t>;

Bytes Hex(const std::string& hex);  // "0300 0000" -> bytes; blanks ignored
std::string ToHex(const Bytes& bytes);

// One request as the client sent it: the reassembled stub of all its fragments.
struct Request {
  uint16_t opnum = 0;
  uint32_t call_id = 0;
  Bytes stub;
};

class Peer {
 public:
  explicit Peer(int fd) : fd_(fd) {}
  bool ReadPdu(Bytes* pdu);        // one whole PDU; false when the client closed or timed out
  bool AcceptBind();               // reads the bind, answers with an accepting bind_ack
  bool ReadRequest(Request* request);
  void Send(const Bytes& bytes);
  // Closes with a reset instead of an orderly close.
  void Reset();
  int fd() const { return fd_; }

 private:
  int fd_;
};

// A response PDU carrying stub (one fragment), in either byte order.
Bytes ResponsePdu(uint32_t call_id, const Bytes& stub, bool big_endian = false,
                  uint8_t flags = 0x03);
// The stub split over fragments of at most chunk stub bytes each.
Bytes FragmentedResponse(uint32_t call_id, const Bytes& stub, size_t chunk, bool big_endian);

class FakeServer {
 public:
  using Script = std::function<void(Peer&)>;
  explicit FakeServer(Script script);
  ~FakeServer();
  uint16_t port() const { return port_; }
  int connections() const { return connections_.load(); }

 private:
  Script script_;
  int listen_fd_ = -1;
  int wake_[2] = {-1, -1};
  uint16_t port_ = 0;
  std::atomic<int> connections_{0};
  std::thread thread_;
};

}  // namespace rpc_test

#endif  // ETOVASK_TESTS_RPC_FAKE_SERVER_H_
