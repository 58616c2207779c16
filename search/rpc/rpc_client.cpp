#include "search/rpc/rpc_client.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>

#include "search/rpc/connection.h"
#include "search/rpc/pdu.h"
#include "search/rpc/stubs.h"

namespace search_rpc {
namespace {

// The network address keeps this many characters of ServerIP, however long the setting is.
constexpr size_t kServerAddressLimit = 20;

// Room for the largest reply array plus its referent, conformance, count and result.
constexpr size_t kMaxReplyStub = kMaxReplyBytes + 64;
// Never reserve more than this on the strength of a peer's allocation hint alone.
constexpr size_t kMaxReserve = 4u * 1024u * 1024u;
// The most room the reply assembler keeps between calls: every search or record reply fits, and
// a rare larger one gives its room back rather than holding it for the client's lifetime.
constexpr size_t kKeptReplyRoom = 64u * 1024u;

bool ParsePositive(const char* text, long max, long* value) {
  if (text == nullptr || *text == '\0') return false;
  char* end = nullptr;
  const long v = std::strtol(text, &end, 10);
  if (*end != '\0' || v <= 0 || v > max) return false;
  *value = v;
  return true;
}

}  // namespace

ClientOptions ClientOptions::FromEnvironment() {
  ClientOptions options;
  long v = 0;
  if (ParsePositive(std::getenv("ETOVASK_RPC_CONNECT_TIMEOUT_MS"), 3600000, &v)) {
    options.connect_timeout_ms = static_cast<int>(v);
  }
  if (ParsePositive(std::getenv("ETOVASK_RPC_CALL_TIMEOUT_MS"), 3600000, &v)) {
    options.call_timeout_ms = static_cast<int>(v);
  }
  return options;
}

int DiscPromptCode(const ByteReply& reply) {
  if (!reply.present) return -3;
  // The text ends at its first NUL or at the end of the reply, whichever comes first; nothing
  // beyond the bytes the server sent is ever looked at.
  std::u16string text;
  for (size_t i = 0; i + 1 < reply.bytes.size(); i += 2) {
    const char16_t unit = static_cast<char16_t>(reply.bytes[i] | reply.bytes[i + 1] << 8);
    if (unit == u'\0') break;
    text.push_back(unit);
  }
  if (text == kDiscPrompt1) return -1;
  if (text == kDiscPrompt2) return -2;
  return -3;
}

bool IsPlainHost(std::string_view host) {
  if (host.empty()) return false;
  for (char c : host) {
    const auto u = static_cast<unsigned char>(c);
    if (u <= 0x20 || u == 0x7f) return false;
    switch (c) {
      case '[': case ']': case '@': case '/': case '\\': case ':':
        return false;
      default:
        break;
    }
  }
  return true;
}

SearchServerClient::SearchServerClient(ClientOptions options)
    : options_(options), reply_(kMaxReplyStub) {}

SearchServerClient::~SearchServerClient() = default;

bool SearchServerClient::Bind(std::string_view server_ip) {
  long port = kSearchServerPort;
  const char* env = std::getenv(kPortEnvironmentVariable);
  if (env != nullptr && !ParsePositive(env, 65535, &port)) {
    Unbind();
    last_error_ = std::string("invalid ") + kPortEnvironmentVariable;
    return false;
  }
  return BindTo(server_ip.substr(0, kServerAddressLimit), static_cast<uint16_t>(port));
}

bool SearchServerClient::BindTo(std::string_view host, uint16_t port) {
  Unbind();
  if (!IsPlainHost(host) || port == 0) {
    last_error_ = "server address is not a plain host name or address";
    return false;
  }
  host_.assign(host);
  port_ = port;
  bound_ = true;
  return true;
}

void SearchServerClient::Unbind() {
  connection_.reset();
  bound_ = false;
  host_.clear();
  port_ = 0;
}

void SearchServerClient::Fail(std::string why) {
  last_error_ = std::move(why);
  connection_.reset();
}

bool SearchServerClient::EnsureConnected() {
  if (connection_ && connection_->HasUnreadBytes()) connection_.reset();
  if (connection_) return true;

  const auto deadline = Clock::now() + std::chrono::milliseconds(options_.connect_timeout_ms);
  std::string error;
  auto connection = Connection::Open(host_, port_, deadline, &error);
  if (!connection) {
    Fail(error);
    return false;
  }
  const uint32_t call_id = next_call_id_++;
  const auto bind = BuildBind(call_id, kDefaultMaxFrag, kDefaultMaxFrag, kSearchServerUuid,
                              kSearchServerVersionMajor, kSearchServerVersionMinor);
  std::vector<uint8_t> pdu;
  PduHeader header;
  if (!connection->SendAll(bind, deadline, &error) ||
      !connection->ReadPdu(deadline, &pdu, &header, &error)) {
    Fail("bind: " + error);
    return false;
  }
  if (header.type == kPduBindNak) {
    uint16_t reason = 0;
    ParseBindNak(pdu, header, &reason);
    Fail("bind rejected (bind_nak, reason " + std::to_string(reason) + ")");
    return false;
  }
  BindAckPdu ack;
  if (!ParseBindAck(pdu, header, &ack) || header.call_id != call_id) {
    Fail("bind: malformed bind_ack");
    return false;
  }
  if (ack.results.empty() || ack.results[0].result != kBindResultAccept ||
      ack.results[0].transfer_syntax.uuid != kNdrTransferSyntax ||
      ack.results[0].transfer_syntax.version != kNdrTransferSyntaxVersion) {
    Fail("bind: interface not offered by the server");
    return false;
  }
  max_xmit_frag_ = std::min<uint16_t>(kDefaultMaxFrag, ack.max_recv_frag);
  connection_ = std::move(connection);
  return true;
}

CallResult SearchServerClient::Call(uint16_t opnum, const ProcedureArgs& args, TextReply* text,
                                    ByteReply* bytes) {
  CallResult result = CallResult::kError;
  if (!bound_) {
    last_error_ = "no binding";
  } else {
    MarshalRequest(opnum, args, &request_stub_);
    // A connection kept from an earlier call may have been closed by the server meanwhile (it
    // closes idle ones, or it restarted). Rather than probe it before every call, a request
    // that finds it gone before any reply arrives is sent once more on a fresh connection;
    // every procedure of the interface only reads, so sending it twice changes nothing.
    const bool reused = connection_ != nullptr;
    bool unanswered = false;
    result = CallOnce(opnum, text, bytes, &unanswered);
    if (result == CallResult::kError && reused && unanswered) {
      result = CallOnce(opnum, text, bytes, &unanswered);
    }
    reply_.Reset(kKeptReplyRoom);
  }
  // An answer has replaced all of the caller's reply (a text reply keeps its room, so one of
  // about the same length as the last is written without first being cleared); an error
  // leaves it empty.
  if (result == CallResult::kError) {
    if (text) {
      text->present = false;
      text->units.clear();
    }
    if (bytes) *bytes = ByteReply{};
  }
  return result;
}

CallResult SearchServerClient::CallOnce(uint16_t opnum, TextReply* text, ByteReply* bytes,
                                        bool* unanswered) {
  *unanswered = false;
  if (!EnsureConnected()) return CallResult::kError;

  const ReplyShape shape = ProcedureReply(opnum);
  // One clock reading gives the call's deadline and arms the send; the reply's waits, which
  // come after the send may have blocked, read the clock again.
  const Deadline send_by = Deadline::After(std::chrono::milliseconds(options_.call_timeout_ms));
  const Clock::time_point deadline = send_by.at();
  const uint32_t call_id = next_call_id_++;
  const uint64_t received_before = connection_->bytes_received();
  std::string error;
  const std::span<const uint8_t> request[1] = {request_stub_};
  if (!connection_->SendFragments(kPduRequest, call_id, 0, opnum, request, max_xmit_frag_,
                                  send_by, &error)) {
    *unanswered = connection_->peer_gone();
    Fail(error);
    return CallResult::kError;
  }

  reply_.Reset();
  if (shape == ReplyShape::kBytes && bytes != nullptr) reply_.Adopt(&bytes->bytes);
  std::vector<uint8_t> pdu;
  // A byte reply's first stub bytes (referent, conformance) are kept apart, so that the rest
  // starts with the array and becomes the reply's bytes where it lies.
  uint8_t byte_head[kByteReplyHead];
  size_t byte_head_size = 0;
  for (;;) {
    // Every PDU that may answer a call (response, fault) is at least 24 bytes long, so the
    // fixed part of a response fragment comes in one read.
    uint8_t head[kRequestHeaderSize];
    PduHeader header;
    if (!connection_->ReadExact(head, kRequestHeaderSize, deadline, &error)) {
      *unanswered = connection_->peer_gone() && connection_->bytes_received() == received_before;
      Fail(error);
      return CallResult::kError;
    }
    if (!ParseHeader(std::span(head, kPduHeaderSize), &header) ||
        header.frag_length < kRequestHeaderSize) {
      Fail("malformed PDU header");
      return CallResult::kError;
    }
    if (header.call_id != call_id) {
      Fail("reply to another call");
      return CallResult::kError;
    }
    if (header.type == kPduResponse) {
      // A response fragment's stub goes from the socket straight into the reassembled reply.
      PduHeader fixed = header;
      fixed.frag_length = kRequestHeaderSize;
      ResponsePdu response;
      ParseResponse(std::span(head, kRequestHeaderSize), fixed, &response);
      if (!reply_.started() && (header.flags & kPfcFirstFrag)) {
        reply_.Reserve(std::min<size_t>(response.alloc_hint, kMaxReserve));
      }
      size_t n = header.frag_length - kRequestHeaderSize;
      const size_t apart =
          shape == ReplyShape::kBytes ? std::min(n, kByteReplyHead - byte_head_size) : 0;
      n -= apart;
      FragmentAssembler::Status status;
      uint8_t* into = reply_.Extend(header, n, &status);
      if (status == FragmentAssembler::Status::kError) {
        Fail("reply fragments out of order or too large");
        return CallResult::kError;
      }
      if ((apart > 0 && !connection_->ReadExact(byte_head + byte_head_size, apart, deadline, &error)) ||
          (n > 0 && !connection_->ReadExact(into, n, deadline, &error))) {
        Fail(error);
        return CallResult::kError;
      }
      byte_head_size += apart;
      if (status == FragmentAssembler::Status::kDone) break;
      continue;
    }
    // Anything else is read whole: a fault ends the call with its status, the rest is wrong.
    pdu.assign(head, head + kRequestHeaderSize);
    pdu.resize(header.frag_length);
    if (!connection_->ReadExact(pdu.data() + kRequestHeaderSize,
                                header.frag_length - kRequestHeaderSize, deadline, &error)) {
      Fail(error);
      return CallResult::kError;
    }
    uint32_t status = 0;
    if (header.type != kPduFault || !ParseFault(pdu, header, &status)) {
      Fail("unexpected PDU in reply");
      return CallResult::kError;
    }
    char buffer[48];
    std::snprintf(buffer, sizeof buffer, "fault 0x%08x", status);
    Fail(buffer);
    return CallResult::kError;
  }

  CallResult result = CallResult::kError;
  switch (shape) {
    case ReplyShape::kNone:
      result = UnmarshalNoReply(reply_.stub(), reply_.little_endian());
      break;
    case ReplyShape::kText:
      result = UnmarshalTextReply(reply_.stub(), reply_.little_endian(), text);
      break;
    case ReplyShape::kBytes: {
      const bool little_endian = reply_.little_endian();
      result = UnmarshalByteReply(std::span<const uint8_t>(byte_head, byte_head_size),
                                  reply_.TakeStub(), little_endian, bytes);
      break;
    }
  }
  if (result == CallResult::kError) {
    Fail("malformed reply");
  } else {
    last_error_.clear();
  }
  return result;
}

bool SearchServerClient::ProbeServer() {
  TextReply reply;
  return RemoteGetRecord(2, &reply) != CallResult::kError;
}

namespace {

ProcedureArgs TextArgs(std::u16string_view text, std::initializer_list<int32_t> longs) {
  ProcedureArgs args;
  const size_t end = text.find(u'\0');
  args.text.assign(text.substr(0, end));
  size_t i = 0;
  for (int32_t v : longs) args.longs[i++] = v;
  return args;
}

ProcedureArgs ShortArgs(std::initializer_list<int16_t> shorts, uint8_t flag,
                        std::initializer_list<int32_t> longs) {
  ProcedureArgs args;
  size_t i = 0;
  for (int16_t v : shorts) args.shorts[i++] = v;
  args.flag = flag;
  i = 0;
  for (int32_t v : longs) args.longs[i++] = v;
  return args;
}

}  // namespace

CallResult SearchServerClient::RemoteUnusedText(std::u16string_view text) {
  return Call(kRemoteUnusedText, TextArgs(text, {}), nullptr, nullptr);
}

CallResult SearchServerClient::RemoteSearchZhuYin(std::u16string_view reading, int32_t start,
                                                  int32_t length, TextReply* reply) {
  return Call(kRemoteSearchZhuYin, TextArgs(reading, {start, length}), reply, nullptr);
}

CallResult SearchServerClient::RemoteSearchPinYin(std::u16string_view reading, int32_t start,
                                                  int32_t length, TextReply* reply) {
  return Call(kRemoteSearchPinYin, TextArgs(reading, {start, length}), reply, nullptr);
}

CallResult SearchServerClient::RemoteUnusedSearch(int16_t a, int16_t b, uint8_t flag,
                                                  int32_t start, int32_t length,
                                                  TextReply* reply) {
  return Call(kRemoteUnusedSearch, ShortArgs({a, b}, flag, {start, length}), reply, nullptr);
}

CallResult SearchServerClient::RemoteSearchOrder(std::u16string_view order, uint8_t bNew,
                                                 int32_t start, int32_t length,
                                                 TextReply* reply) {
  ProcedureArgs args = TextArgs(order, {start, length});
  args.flag = bNew;
  return Call(kRemoteSearchOrder, args, reply, nullptr);
}

CallResult SearchServerClient::RemoteSearchWord(int16_t wcWord, int32_t dwTransform,
                                                int32_t start, int32_t length,
                                                TextReply* reply) {
  return Call(kRemoteSearchWord, ShortArgs({wcWord}, 0, {dwTransform, start, length}), reply,
              nullptr);
}

CallResult SearchServerClient::RemoteGetHeadBuff(int32_t nRow, uint8_t bNew, ByteReply* reply) {
  return Call(kRemoteGetHeadBuff, ShortArgs({}, bNew, {nRow}), nullptr, reply);
}

CallResult SearchServerClient::RemoteGetRecord(int32_t nRow, TextReply* reply) {
  return Call(kRemoteGetRecord, ShortArgs({}, 0, {nRow}), reply, nullptr);
}

CallResult SearchServerClient::RemoteGetImageBuffHeader(int32_t nIndex, ByteReply* reply) {
  return Call(kRemoteGetImageBuffHeader, ShortArgs({}, 0, {nIndex}), nullptr, reply);
}

CallResult SearchServerClient::RemoteGetImageBuff(int32_t nIndex, ByteReply* reply) {
  return Call(kRemoteGetImageBuff, ShortArgs({}, 0, {nIndex}), nullptr, reply);
}

CallResult SearchServerClient::RemoteSearchStroke(int16_t nStroke, uint8_t bNew, int32_t start,
                                                  int32_t length, TextReply* reply) {
  return Call(kRemoteSearchStroke, ShortArgs({nStroke}, bNew, {start, length}), reply, nullptr);
}

CallResult SearchServerClient::RemoteGetVoiceBuff(std::u16string_view reading, ByteReply* reply) {
  return Call(kRemoteGetVoiceBuff, TextArgs(reading, {}), nullptr, reply);
}

CallResult SearchServerClient::RemoteSearchRadStroke(int16_t wcRad, int16_t nStartStroke,
                                                     int16_t nEndStroke, uint8_t bNew,
                                                     int32_t start, int32_t length,
                                                     TextReply* reply) {
  return Call(kRemoteSearchRadStroke,
              ShortArgs({wcRad, nStartStroke, nEndStroke}, bNew, {start, length}), reply, nullptr);
}

CallResult SearchServerClient::RemoteGetJapanVoice(int16_t wcWord, TextReply* reply) {
  return Call(kRemoteGetJapanVoice, ShortArgs({wcWord}, 0, {}), reply, nullptr);
}

CallResult SearchServerClient::RemoteSearchYinDu(std::u16string_view reading, int32_t start,
                                                 int32_t length, TextReply* reply) {
  return Call(kRemoteSearchYinDu, TextArgs(reading, {start, length}), reply, nullptr);
}

CallResult SearchServerClient::RemoteSearchXunDu(std::u16string_view reading, int32_t start,
                                                 int32_t length, TextReply* reply) {
  return Call(kRemoteSearchXunDu, TextArgs(reading, {start, length}), reply, nullptr);
}

CallResult SearchServerClient::RemoteSearchWordPage(int16_t wcWord1, int16_t wcWord2,
                                                    int16_t wcWord3, int32_t dwTransform,
                                                    int32_t start, int32_t length,
                                                    TextReply* reply) {
  return Call(kRemoteSearchWordPage,
              ShortArgs({wcWord1, wcWord2, wcWord3}, 0, {dwTransform, start, length}), reply,
              nullptr);
}

}  // namespace search_rpc
