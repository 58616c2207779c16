// The client of the dictionary server: one binding and the seventeen procedures of SearchServer.
//
// Contract for the caller (the search control on the network road):
//  - Bind() takes the raw ServerIP text. It keeps the first 20 characters, refuses anything that
//    is not a plain host name or address (so the text can never redirect the endpoint or the
//    protocol), and takes the port from ETOVASK_RPC_PORT or 11000. Bind() does not touch the
//    network: the connection is opened, and the interface bound, at the first call.
//  - Every procedure returns CallResult. kTrue / kFalse are the server's one-byte answer to a
//    well-formed exchange. kError stands for everything the RPC runtime would have raised: no
//    binding, refused or broken connection, connect or call time-out, bind_nak, fault PDU, or a
//    reply that fails validation. A call never hangs past its time-outs and never throws.
//  - Replies are validated before they are handed out. On kTrue a text reply holds at least one
//    unit and its last unit is NUL (size() is the count the server sent, NUL included); a byte
//    reply holds exactly the count the server sent, which may be 0 (a reading without a
//    recording). On kFalse the reply may be present or not
//    (ByteReply::present), e.g. the disc prompt of procedures 8 and 9; use DiscPromptCode().
//    On kError the reply is empty.
//  - After kError the connection is dropped; the next call connects and binds again, so a
//    restarted server is reached without a new Bind(). A request that finds its kept connection
//    closed by the server (idle, or restarted) before any reply arrives is sent once more on a
//    fresh connection: every procedure only reads.
//  - One object is one binding with at most one connection; it is not thread-safe. The control
//    keeps one per process (the implicit binding); other programs may keep as many as they like.
#ifndef ETOVASK_SEARCH_RPC_RPC_CLIENT_H_
#define ETOVASK_SEARCH_RPC_RPC_CLIENT_H_

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "search/rpc/pdu.h"
#include "search/rpc/search_server_interface.h"

namespace search_rpc {

enum class CallResult { kTrue, kFalse, kError };

struct TextReply {
  bool present = false;          // the server sent an array (a non-null referent)
  std::vector<char16_t> units;   // the array's units; on kTrue terminated by NUL
};

struct ByteReply {
  bool present = false;
  std::vector<uint8_t> bytes;
};

struct ClientOptions {
  // Time allowed to open the TCP connection and bind the interface.
  int connect_timeout_ms = 3000;
  // Time allowed for one whole call, from sending the request to the last reply fragment.
  int call_timeout_ms = 10000;

  // The defaults, overridden by ETOVASK_RPC_CONNECT_TIMEOUT_MS and ETOVASK_RPC_CALL_TIMEOUT_MS
  // (positive integers of milliseconds; anything else is ignored).
  static ClientOptions FromEnvironment();
};

// Disc-prompt code of a FALSE reply of procedures 8 and 9, read as UTF-16LE text within the
// reply's own length: -1 for the disc-1 prompt, -2 for disc 2, -3 for any other text or none.
int DiscPromptCode(const ByteReply& reply);

class Connection;
struct ProcedureArgs;

class SearchServerClient {
 public:
  explicit SearchServerClient(ClientOptions options = ClientOptions::FromEnvironment());
  ~SearchServerClient();
  SearchServerClient(const SearchServerClient&) = delete;
  SearchServerClient& operator=(const SearchServerClient&) = delete;

  // Makes the binding to server_ip (see the contract above). False leaves no binding.
  bool Bind(std::string_view server_ip);
  // Binds to an explicit host and port; for tests and tools (the port is not read from the
  // environment). The host is checked as in Bind().
  bool BindTo(std::string_view host, uint16_t port);
  void Unbind();
  bool IsBound() const { return bound_; }
  const std::string& host() const { return host_; }
  uint16_t port() const { return port_; }

  // RemoteGetRecord for record 2: true when the server answered at all (TRUE or FALSE).
  bool ProbeServer();

  // The procedures, in procedure-number order. Text arguments are sent up to their first NUL
  // (or their whole view), terminated. Flags go as their low byte.
  CallResult RemoteUnusedText(std::u16string_view text);
  CallResult RemoteSearchZhuYin(std::u16string_view reading, int32_t start, int32_t length,
                                TextReply* reply);
  CallResult RemoteSearchPinYin(std::u16string_view reading, int32_t start, int32_t length,
                                TextReply* reply);
  CallResult RemoteUnusedSearch(int16_t a, int16_t b, uint8_t flag, int32_t start,
                                int32_t length, TextReply* reply);
  CallResult RemoteSearchOrder(std::u16string_view order, uint8_t bNew, int32_t start,
                               int32_t length, TextReply* reply);
  CallResult RemoteSearchWord(int16_t wcWord, int32_t dwTransform, int32_t start, int32_t length,
                              TextReply* reply);
  CallResult RemoteGetHeadBuff(int32_t nRow, uint8_t bNew, ByteReply* reply);
  CallResult RemoteGetRecord(int32_t nRow, TextReply* reply);
  CallResult RemoteGetImageBuffHeader(int32_t nIndex, ByteReply* reply);
  CallResult RemoteGetImageBuff(int32_t nIndex, ByteReply* reply);
  CallResult RemoteSearchStroke(int16_t nStroke, uint8_t bNew, int32_t start, int32_t length,
                                TextReply* reply);
  CallResult RemoteGetVoiceBuff(std::u16string_view reading, ByteReply* reply);
  CallResult RemoteSearchRadStroke(int16_t wcRad, int16_t nStartStroke, int16_t nEndStroke,
                                   uint8_t bNew, int32_t start, int32_t length, TextReply* reply);
  CallResult RemoteGetJapanVoice(int16_t wcWord, TextReply* reply);
  CallResult RemoteSearchYinDu(std::u16string_view reading, int32_t start, int32_t length,
                               TextReply* reply);
  CallResult RemoteSearchXunDu(std::u16string_view reading, int32_t start, int32_t length,
                               TextReply* reply);
  CallResult RemoteSearchWordPage(int16_t wcWord1, int16_t wcWord2, int16_t wcWord3,
                                  int32_t dwTransform, int32_t start, int32_t length,
                                  TextReply* reply);

  // Why the last kError happened, for logs and tests; empty after a call that got an answer.
  const std::string& last_error() const { return last_error_; }

 private:
  // The reply's shape comes from the procedure table, as the server's does.
  CallResult Call(uint16_t opnum, const ProcedureArgs& args, TextReply* text, ByteReply* bytes);
  // One attempt with the request in request_stub_; *unanswered tells that the connection was
  // found closed by the server before any reply came (so the request may be sent again).
  CallResult CallOnce(uint16_t opnum, TextReply* text, ByteReply* bytes, bool* unanswered);
  bool EnsureConnected();
  void Fail(std::string why);

  ClientOptions options_;
  bool bound_ = false;
  std::string host_;
  uint16_t port_ = 0;
  std::unique_ptr<Connection> connection_;
  uint16_t max_xmit_frag_ = 0;  // what the server accepts per fragment, from its bind_ack
  uint32_t next_call_id_ = 1;
  std::string last_error_;
  // Kept from call to call for their room only: each call replaces what they hold.
  std::vector<uint8_t> request_stub_;
  FragmentAssembler reply_;
};

// Checks the ServerIP text as a host name or address: no characters that would change the
// endpoint, the protocol or the object of a string binding ([ ] @ / \ : white space, controls).
bool IsPlainHost(std::string_view host);

}  // namespace search_rpc

#endif  // ETOVASK_SEARCH_RPC_RPC_CLIENT_H_
