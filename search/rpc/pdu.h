// Connection-oriented DCE/RPC PDUs: the common header, bind / bind_ack / bind_nak,
// request / response with fragmentation, and fault.
//
// Builders always produce little-endian PDUs. Parsers take one whole PDU (its header says how
// long it is) and honour the integer byte order in its data representation label; every field
// is checked against the PDU's own length before it is read.
#ifndef ETOVASK_SEARCH_RPC_PDU_H_
#define ETOVASK_SEARCH_RPC_PDU_H_

#include <cstddef>
#include <cstdint>
#include <limits>
#include <span>
#include <string_view>
#include <vector>

#include "search/rpc/search_server_interface.h"

namespace search_rpc {

enum PduType : uint8_t {
  kPduRequest = 0,
  kPduResponse = 2,
  kPduFault = 3,
  kPduBind = 11,
  kPduBindAck = 12,
  kPduBindNak = 13,
  kPduAlterContext = 14,
};

inline constexpr uint8_t kPfcFirstFrag = 0x01;
inline constexpr uint8_t kPfcLastFrag = 0x02;
inline constexpr uint8_t kPfcObjectUuid = 0x80;

inline constexpr size_t kPduHeaderSize = 16;
inline constexpr size_t kRequestHeaderSize = 24;   // also the response's
inline constexpr uint16_t kDefaultMaxFrag = 65528;  // largest multiple of 8 a 16-bit length holds
inline constexpr uint16_t kMinMaxFrag = 1432;       // the smallest fragment any peer must accept

// Fault and rejection codes we send (and recognise).
inline constexpr uint32_t kNcaOpRangeError = 0x1c010002;
inline constexpr uint32_t kNcaUnknownInterface = 0x1c010003;
inline constexpr uint32_t kNcaProtoError = 0x1c01000b;
inline constexpr uint32_t kNcaBadStubData = 0x000006f7;
inline constexpr uint32_t kNcaServerTooBusy = 0x1c010014;
inline constexpr uint16_t kBindResultAccept = 0;
inline constexpr uint16_t kBindResultProviderRejection = 2;
inline constexpr uint16_t kReasonAbstractSyntaxNotSupported = 1;
inline constexpr uint16_t kReasonTransferSyntaxesNotSupported = 2;
inline constexpr uint16_t kNakReasonNotSpecified = 0;
inline constexpr uint16_t kNakProtocolVersionNotSupported = 4;

struct PduHeader {
  uint8_t type = 0;
  uint8_t flags = 0;
  bool little_endian = true;
  uint16_t frag_length = 0;
  uint16_t auth_length = 0;
  uint32_t call_id = 0;
};

// Reads the common header from the first 16 bytes. Refuses a version other than 5.0 or 5.1, an
// integer representation other than big- or little-endian, a fragment shorter than its header,
// and any authentication trailer (this interface runs without one).
bool ParseHeader(std::span<const uint8_t> bytes, PduHeader* header);

struct SyntaxId {
  Uuid uuid{};
  uint32_t version = 0;  // major in the low 16 bits, minor in the high 16 bits
};

struct ContextElement {
  uint16_t context_id = 0;
  SyntaxId abstract_syntax;
  std::vector<SyntaxId> transfer_syntaxes;
};

struct BindPdu {
  uint16_t max_xmit_frag = 0;
  uint16_t max_recv_frag = 0;
  uint32_t assoc_group_id = 0;
  std::vector<ContextElement> contexts;
};

struct BindResult {
  uint16_t result = 0;
  uint16_t reason = 0;
  SyntaxId transfer_syntax;
};

struct BindAckPdu {
  uint16_t max_xmit_frag = 0;
  uint16_t max_recv_frag = 0;
  uint32_t assoc_group_id = 0;
  std::vector<BindResult> results;
};

struct RequestPdu {
  uint32_t alloc_hint = 0;
  uint16_t context_id = 0;
  uint16_t opnum = 0;
  std::span<const uint8_t> stub;  // points into the parsed PDU
};

struct ResponsePdu {
  uint32_t alloc_hint = 0;
  uint16_t context_id = 0;
  std::span<const uint8_t> stub;
};

// Parsers of a whole PDU whose header has been parsed (pdu.size() == header.frag_length).
bool ParseBind(std::span<const uint8_t> pdu, const PduHeader& header, BindPdu* bind);
bool ParseBindAck(std::span<const uint8_t> pdu, const PduHeader& header, BindAckPdu* ack);
bool ParseBindNak(std::span<const uint8_t> pdu, const PduHeader& header, uint16_t* reason);
bool ParseRequest(std::span<const uint8_t> pdu, const PduHeader& header, RequestPdu* request);
bool ParseResponse(std::span<const uint8_t> pdu, const PduHeader& header, ResponsePdu* response);
bool ParseFault(std::span<const uint8_t> pdu, const PduHeader& header, uint32_t* status);

std::vector<uint8_t> BuildBind(uint32_t call_id, uint16_t max_xmit, uint16_t max_recv,
                               const Uuid& interface_uuid, uint16_t major, uint16_t minor);
// A bind_ack with one result per context offered, in the order offered.
std::vector<uint8_t> BuildBindAck(uint32_t call_id, uint16_t max_xmit, uint16_t max_recv,
                                  uint32_t assoc_group_id, std::string_view secondary_address,
                                  std::span<const BindResult> results);
std::vector<uint8_t> BuildBindNak(uint32_t call_id, uint16_t reason);
std::vector<uint8_t> BuildFault(uint32_t call_id, uint16_t context_id, uint32_t status);
// Splits the stub data over as many fragments as max_frag allows (every fragment but the last
// carries a multiple of 8 stub bytes, so NDR alignment survives the split) and returns them back
// to back, ready to send.
std::vector<uint8_t> BuildRequest(uint32_t call_id, uint16_t context_id, uint16_t opnum,
                                  std::span<const uint8_t> stub, uint16_t max_frag);
std::vector<uint8_t> BuildResponse(uint32_t call_id, uint16_t context_id,
                                   std::span<const uint8_t> stub, uint16_t max_frag);

// Writes the 24-byte header of one request or response fragment carrying stub_bytes of stub
// data, of which remaining (the allocation hint) are still to come including these.
void WriteFragmentHeader(uint8_t* to, uint8_t type, uint8_t flags, uint32_t call_id,
                         uint16_t context_id, uint16_t opnum, size_t stub_bytes,
                         size_t remaining);
// Stub bytes per fragment for a negotiated maximum fragment size: what fits after the header,
// rounded down to 8 so that NDR alignment survives the split.
size_t StubBytesPerFragment(uint16_t max_frag);

// Collects the stub data of one multi-fragment request or response. The first fragment fixes
// the type, call id and byte order; a fragment that disagrees, a missing first-fragment flag or
// a total beyond the limit is an error. The limit is checked before the data is copied, so a
// peer can never make us hold more than limit bytes.
//
// One assembler serves a connection's calls one after another: Reset() (or the next first
// fragment) starts a new stub in the room the earlier ones left, so a steady stream of replies
// costs no allocation and no clearing.
class FragmentAssembler {
 public:
  enum class Status { kMore, kDone, kError };

  explicit FragmentAssembler(size_t limit) : limit_(limit) {}
  Status Add(const PduHeader& header, std::span<const uint8_t> stub);
  // Makes room for the n stub bytes of the fragment described by header and returns where the
  // caller is to put them (so a large reply is read from the socket straight into place), or
  // null with kError when the fragment does not belong or would pass the limit. The room holds
  // whatever it held before until the caller has written it.
  uint8_t* Extend(const PduHeader& header, size_t n, Status* status);
  // Room for a stub of n bytes, ahead of its fragments.
  void Reserve(size_t n);
  // Starts a new stub. The room is kept for it, unless it has grown beyond keep_room bytes
  // (a rare large stub gives its room back rather than holding it for good).
  void Reset(size_t keep_room = std::numeric_limits<size_t>::max());

  bool started() const { return started_; }
  bool little_endian() const { return little_endian_; }
  // The stub collected so far.
  std::span<const uint8_t> stub() const { return {buffer_.data(), size_}; }
  // Hands the stub over without copying it and starts afresh (with no room kept).
  std::vector<uint8_t> TakeStub();
  // Before a stub starts: takes the memory of a vector its owner is done with (a byte reply
  // about to be replaced) as room, when it is larger than the room kept, and leaves the vector
  // empty. A page read after a page then lands in the last page's memory, which is neither
  // allocated nor cleared again; room never becomes part of a stub.
  void Adopt(std::vector<uint8_t>* room);

 private:
  Status Accept(const PduHeader& header, size_t n);

  size_t limit_;
  bool started_ = false;
  uint8_t type_ = 0;
  uint32_t call_id_ = 0;
  bool little_endian_ = true;
  // The stub is buffer_'s first size_ bytes; the rest is room kept from earlier stubs.
  std::vector<uint8_t> buffer_;
  size_t size_ = 0;
};

}  // namespace search_rpc

#endif  // ETOVASK_SEARCH_RPC_PDU_H_
