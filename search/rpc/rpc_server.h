// The server side of SearchServer: accepts connections, answers binds for the interface, and
// hands each request to a handler by procedure number.
//
// Every connection is served on its own thread, so the handler is called concurrently for
// different clients and must be safe for that. A request that does not unmarshal is answered
// with a fault and never reaches the handler; an unknown procedure number likewise.
#ifndef ETOVASK_SEARCH_RPC_RPC_SERVER_H_
#define ETOVASK_SEARCH_RPC_RPC_SERVER_H_

#include <atomic>
#include <cstdint>
#include <list>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include "search/rpc/pdu.h"
#include "search/rpc/rpc_client.h"
#include "search/rpc/stubs.h"

namespace search_rpc {

// The procedures as the server implements them. Each returns the one-byte result and fills the
// reply (set present = true to send an array). The defaults answer FALSE with no array.
class SearchServerHandler {
 public:
  virtual ~SearchServerHandler() = default;

  virtual bool RemoteUnusedText(const std::u16string& text);
  virtual bool RemoteSearchZhuYin(const std::u16string& reading, int32_t start, int32_t length,
                                  TextReply* reply);
  virtual bool RemoteSearchPinYin(const std::u16string& reading, int32_t start, int32_t length,
                                  TextReply* reply);
  virtual bool RemoteUnusedSearch(int16_t a, int16_t b, uint8_t flag, int32_t start,
                                  int32_t length, TextReply* reply);
  virtual bool RemoteSearchOrder(const std::u16string& order, uint8_t bNew, int32_t start,
                                 int32_t length, TextReply* reply);
  virtual bool RemoteSearchWord(int16_t wcWord, int32_t dwTransform, int32_t start,
                                int32_t length, TextReply* reply);
  virtual bool RemoteGetHeadBuff(int32_t nRow, uint8_t bNew, ByteReply* reply);
  virtual bool RemoteGetRecord(int32_t nRow, TextReply* reply);
  virtual bool RemoteGetImageBuffHeader(int32_t nIndex, ByteReply* reply);
  virtual bool RemoteGetImageBuff(int32_t nIndex, ByteReply* reply);
  virtual bool RemoteSearchStroke(int16_t nStroke, uint8_t bNew, int32_t start, int32_t length,
                                  TextReply* reply);
  virtual bool RemoteGetVoiceBuff(const std::u16string& reading, ByteReply* reply);
  virtual bool RemoteSearchRadStroke(int16_t wcRad, int16_t nStartStroke, int16_t nEndStroke,
                                     uint8_t bNew, int32_t start, int32_t length,
                                     TextReply* reply);
  virtual bool RemoteGetJapanVoice(int16_t wcWord, TextReply* reply);
  virtual bool RemoteSearchYinDu(const std::u16string& reading, int32_t start, int32_t length,
                                 TextReply* reply);
  virtual bool RemoteSearchXunDu(const std::u16string& reading, int32_t start, int32_t length,
                                 TextReply* reply);
  virtual bool RemoteSearchWordPage(int16_t wcWord1, int16_t wcWord2, int16_t wcWord3,
                                    int32_t dwTransform, int32_t start, int32_t length,
                                    TextReply* reply);
};

// A reply's stub data in three consecutive pieces. A byte reply's array stays in the vector the
// handler filled (body), between its marshalled head and tail, so a page image is sent without
// ever being copied; every other reply is all head.
struct ReplyStub {
  std::vector<uint8_t> head;
  std::vector<uint8_t> body;
  std::vector<uint8_t> tail;

  size_t size() const { return head.size() + body.size() + tail.size(); }
  std::vector<uint8_t> Joined() const;
};

// Calls the handler's procedure opnum with args and returns the reply. opnum must be below
// kProcedureCount.
ReplyStub Dispatch(SearchServerHandler* handler, uint16_t opnum, const ProcedureArgs& args);

struct ServerOptions {
  uint16_t max_frag = kDefaultMaxFrag;  // largest fragment we send or accept
  size_t max_connections = 64;          // beyond this, new connections are closed at once
  size_t max_request_bytes = 1u << 20;  // requests are small; refuse anything larger
  // A connection gets this long for each PDU, from the moment the server is ready for it; a
  // client that sends nothing in that time is closed, so idle connections cannot hold every
  // slot. The client notices the close and connects again at its next call.
  int idle_timeout_ms = 60000;
};

class Connection;

class RpcServer {
 public:
  explicit RpcServer(SearchServerHandler* handler, ServerOptions options = {});
  ~RpcServer();
  RpcServer(const RpcServer&) = delete;
  RpcServer& operator=(const RpcServer&) = delete;

  // Listens on address:port (port 0 picks a free one; see port()).
  bool Listen(const std::string& address, uint16_t port, std::string* error);
  uint16_t port() const { return port_; }
  // Serves on a thread of its own until Stop().
  void Start();
  // Stops accepting, closes every connection and waits for their threads.
  void Stop();

 private:
  struct Session {
    std::shared_ptr<Connection> connection;
    std::thread thread;
    std::atomic<bool> done{false};
  };

  void AcceptLoop();
  void Serve(Session* session);
  void ReapFinished();

  SearchServerHandler* handler_;
  ServerOptions options_;
  int listen_fd_ = -1;
  int wake_pipe_[2] = {-1, -1};
  uint16_t port_ = 0;
  std::thread accept_thread_;
  std::mutex mutex_;
  std::list<Session> sessions_;
  std::atomic<uint32_t> next_assoc_group_{0x1000};
};

}  // namespace search_rpc

#endif  // ETOVASK_SEARCH_RPC_RPC_SERVER_H_
