/*
 * Reads and writes DCE/RPC PDUs as plain byte buffers, and joins fragmented stub data back
 * together. On the way in, ParseHeader must succeed first, because the body parsers rely on its
 * type, length and byte order. On the way out, control PDUs are written through an NdrWriter
 * between StartPdu and FinishPdu, while requests and responses go through BuildFragments, whose
 * sizes are known up front. FragmentAssembler takes the stub of one fragment after another and
 * keeps its buffer between calls, so its size_, not the buffer's size, says how much is stub.
 */
#include "search/rpc/pdu.h"

#include <algorithm>
#include <cstring>

#include "search/rpc/ndr.h"

namespace search_rpc {
namespace {

// The common header of a PDU of frag_length bytes, little-endian, without authentication.
void WriteCommonHeader(uint8_t* to, uint8_t type, uint8_t flags, uint32_t call_id,
                       size_t frag_length) {
  to[0] = 5;
  to[1] = 0;
  to[2] = type;
  to[3] = flags;
  to[4] = 0x10;  // little-endian integers, ASCII characters
  to[5] = 0x00;  // IEEE floating point
  to[6] = 0;
  to[7] = 0;
  StoreShort(to + 8, static_cast<uint16_t>(frag_length));
  StoreShort(to + 10, 0);  // auth_length
  StoreLong(to + 12, call_id);
}

// Writes the common header with a placeholder length; FinishPdu fills it in.
void StartPdu(NdrWriter* w, uint8_t type, uint8_t flags, uint32_t call_id) {
  std::vector<uint8_t>& out = w->data();
  // The header's bytes are added before any field, so what the writer appends next follows them.
  // The pointer is taken after the resize, which may move the buffer.
  out.resize(out.size() + kPduHeaderSize);
  WriteCommonHeader(out.data() + out.size() - kPduHeaderSize, type, flags, call_id, 0);
}

// Must run last, since the length is whatever has been written from start onwards, padding
// included. Offset 8 is where WriteCommonHeader left the zero.
void FinishPdu(std::vector<uint8_t>* pdu, size_t start) {
  StoreShort(pdu->data() + start + 8, static_cast<uint16_t>(pdu->size() - start));
}

// The first three fields are integers and follow the PDU's byte order; the remaining ones are
// single bytes and keep their order whatever the label says.
void WriteUuid(NdrWriter* w, const Uuid& uuid) {
  w->Long(uuid.time_low);
  w->Short(uuid.time_mid);
  w->Short(uuid.time_hi_and_version);
  for (uint8_t b : uuid.clock_seq_and_node) w->Small(b);
}

void WriteSyntax(NdrWriter* w, const Uuid& uuid, uint32_t version) {
  WriteUuid(w, uuid);
  w->Long(version);
}

bool ReadSyntax(NdrReader* r, SyntaxId* syntax) {
  return r->ReadUuid(&syntax->uuid) && r->Long(&syntax->version);
}

// A reader over the PDU positioned after the common header; alignment in a PDU body is
// relative to the PDU's start, which is where the reader's position counts from.
NdrReader BodyReader(std::span<const uint8_t> pdu, const PduHeader& header) {
  // Cutting the view at frag_length keeps reads out of bytes that follow this PDU in the same
  // buffer, and the min keeps first() within bounds when the buffer is shorter.
  NdrReader r(pdu.first(std::min<size_t>(pdu.size(), header.frag_length)), header.little_endian);
  r.Skip(kPduHeaderSize);
  return r;
}

// Each header's hint counts the stub bytes from that fragment on. With max_frag 1432 a fragment
// holds 1408 stub bytes, so a stub of 3000 goes out as 1408, 1408 and 184, with hints 3000, 1592
// and 184.
std::vector<uint8_t> BuildFragments(uint8_t type, uint32_t call_id, uint16_t context_id,
                                    uint16_t opnum, std::span<const uint8_t> stub,
                                    uint16_t max_frag) {
  const size_t per_fragment = StubBytesPerFragment(max_frag);
  std::vector<uint8_t> out;
  out.reserve(stub.size() + (stub.size() / per_fragment + 1) * kRequestHeaderSize);
  size_t offset = 0;
  // The body runs before the test so that an empty stub still yields one fragment, flagged both
  // first and last.
  do {
    const size_t n = std::min(per_fragment, stub.size() - offset);
    uint8_t flags = 0;
    if (offset == 0) flags |= kPfcFirstFrag;
    if (offset + n == stub.size()) flags |= kPfcLastFrag;
    uint8_t header[kRequestHeaderSize];
    WriteFragmentHeader(header, type, flags, call_id, context_id, opnum, n, stub.size() - offset);
    out.insert(out.end(), header, header + kRequestHeaderSize);
    out.insert(out.end(), stub.begin() + offset, stub.begin() + offset + n);
    offset += n;
  } while (offset < stub.size());
  return out;
}

}  // namespace

// Writes exactly kRequestHeaderSize bytes, so to must have room for them. The length field is 16
// bits wide; stub_bytes within StubBytesPerFragment fits, as even max_frag 65535 gives 65504 + 24
// = 65528.
void WriteFragmentHeader(uint8_t* to, uint8_t type, uint8_t flags, uint32_t call_id,
                         uint16_t context_id, uint16_t opnum, size_t stub_bytes,
                         size_t remaining) {
  WriteCommonHeader(to, type, flags, call_id, kRequestHeaderSize + stub_bytes);
  StoreLong(to + 16, static_cast<uint32_t>(remaining));
  StoreShort(to + 20, context_id);
  // A request names its procedure where a response has its cancel count and a reserved byte.
  StoreShort(to + 22, type == kPduRequest ? opnum : 0);
}

size_t StubBytesPerFragment(uint16_t max_frag) {
  // A smaller max_frag is raised to kMinMaxFrag, which also keeps the subtraction below from
  // wrapping and the result above zero, as BuildFragments divides by it.
  const size_t room = std::max<size_t>(max_frag, kMinMaxFrag);
  return ((room - kRequestHeaderSize) / 8) * 8;
}

bool ParseHeader(std::span<const uint8_t> bytes, PduHeader* header) {
  if (bytes.size() < kPduHeaderSize) return false;
  if (bytes[0] != 5 || bytes[1] > 1) return false;
  // The high half of the label's first byte gives the integer order: 0x10 yields 1, little-endian.
  // It has to be known before the lengths and call id can be read.
  const uint8_t int_rep = bytes[4] >> 4;
  if (int_rep > 1) return false;
  header->type = bytes[2];
  header->flags = bytes[3];
  header->little_endian = int_rep == 1;
  NdrReader r(bytes.first(kPduHeaderSize), header->little_endian);
  r.Skip(8);
  if (!r.Short(&header->frag_length) || !r.Short(&header->auth_length) ||
      !r.Long(&header->call_id)) {
    return false;
  }
  // Success doesn't mean the whole fragment is in bytes, only that its length is plausible. On
  // failure the header may already be partly filled in.
  return header->frag_length >= kPduHeaderSize && header->auth_length == 0;
}

bool ParseBind(std::span<const uint8_t> pdu, const PduHeader& header, BindPdu* bind) {
  // Both types share one body layout, so the caller tells them apart by header.type.
  if (header.type != kPduBind && header.type != kPduAlterContext) return false;
  NdrReader r = BodyReader(pdu, header);
  uint8_t count = 0, reserved = 0;
  uint16_t reserved2 = 0;
  if (!r.Short(&bind->max_xmit_frag) || !r.Short(&bind->max_recv_frag) ||
      !r.Long(&bind->assoc_group_id) || !r.Small(&count) || !r.Small(&reserved) ||
      !r.Short(&reserved2)) {
    return false;
  }
  bind->contexts.clear();
  // The count is only the peer's claim. Each element takes bytes from the reader, so an inflated
  // count ends in a failed read; contexts read before that stay in bind.
  for (uint8_t i = 0; i < count; ++i) {
    ContextElement element;
    uint8_t syntaxes = 0;
    if (!r.Short(&element.context_id) || !r.Small(&syntaxes) || !r.Small(&reserved) ||
        !ReadSyntax(&r, &element.abstract_syntax)) {
      return false;
    }
    for (uint8_t j = 0; j < syntaxes; ++j) {
      SyntaxId syntax;
      if (!ReadSyntax(&r, &syntax)) return false;
      element.transfer_syntaxes.push_back(syntax);
    }
    bind->contexts.push_back(std::move(element));
  }
  return true;
}

bool ParseBindAck(std::span<const uint8_t> pdu, const PduHeader& header, BindAckPdu* ack) {
  if (header.type != kPduBindAck) return false;
  NdrReader r = BodyReader(pdu, header);
  uint16_t address_length = 0;
  // The secondary address is skipped, then padding up to a multiple of 4 from the PDU's start. A
  // 4-byte address begins at 26 and ends at 30, so the result count is at 32.
  if (!r.Short(&ack->max_xmit_frag) || !r.Short(&ack->max_recv_frag) ||
      !r.Long(&ack->assoc_group_id) || !r.Short(&address_length) || !r.Skip(address_length) ||
      !r.Align(4)) {
    return false;
  }
  uint8_t count = 0, reserved = 0;
  uint16_t reserved2 = 0;
  if (!r.Small(&count) || !r.Small(&reserved) || !r.Short(&reserved2)) return false;
  ack->results.clear();
  for (uint8_t i = 0; i < count; ++i) {
    BindResult result;
    if (!r.Short(&result.result) || !r.Short(&result.reason) ||
        !ReadSyntax(&r, &result.transfer_syntax)) {
      return false;
    }
    ack->results.push_back(result);
  }
  return true;
}

bool ParseBindNak(std::span<const uint8_t> pdu, const PduHeader& header, uint16_t* reason) {
  if (header.type != kPduBindNak) return false;
  NdrReader r = BodyReader(pdu, header);
  return r.Short(reason);
}

bool ParseRequest(std::span<const uint8_t> pdu, const PduHeader& header, RequestPdu* request) {
  // The size check matters because the stub is cut from pdu itself, not from the clamped reader.
  if (header.type != kPduRequest || pdu.size() < header.frag_length) return false;
  NdrReader r = BodyReader(pdu, header);
  if (!r.Long(&request->alloc_hint) || !r.Short(&request->context_id) ||
      !r.Short(&request->opnum)) {
    return false;
  }
  if ((header.flags & kPfcObjectUuid) && !r.Skip(16)) return false;
  // The stub starts where reading stopped: at 24, or at 40 after an object UUID. With frag_length
  // 100 that leaves 76 or 60 bytes.
  request->stub = pdu.subspan(r.position(), header.frag_length - r.position());
  return true;
}

bool ParseResponse(std::span<const uint8_t> pdu, const PduHeader& header,
                   ResponsePdu* response) {
  if (header.type != kPduResponse || pdu.size() < header.frag_length) return false;
  NdrReader r = BodyReader(pdu, header);
  uint8_t cancel_count = 0, reserved = 0;
  if (!r.Long(&response->alloc_hint) || !r.Short(&response->context_id) ||
      !r.Small(&cancel_count) || !r.Small(&reserved)) {
    return false;
  }
  response->stub = pdu.subspan(r.position(), header.frag_length - r.position());
  return true;
}

// The leading fields are read only to move the reader up to the status; anything after it is
// ignored.
bool ParseFault(std::span<const uint8_t> pdu, const PduHeader& header, uint32_t* status) {
  if (header.type != kPduFault) return false;
  NdrReader r = BodyReader(pdu, header);
  uint32_t alloc_hint = 0;
  uint16_t context_id = 0;
  uint8_t cancel_count = 0, reserved = 0;
  return r.Long(&alloc_hint) && r.Short(&context_id) && r.Small(&cancel_count) &&
         r.Small(&reserved) && r.Long(status);
}

std::vector<uint8_t> BuildBind(uint32_t call_id, uint16_t max_xmit, uint16_t max_recv,
                               const Uuid& interface_uuid, uint16_t major, uint16_t minor) {
  NdrWriter w;
  StartPdu(&w, kPduBind, kPfcFirstFrag | kPfcLastFrag, call_id);
  w.Short(max_xmit);
  w.Short(max_recv);
  w.Long(0);    // new association group
  w.Small(1);   // one presentation context
  w.Small(0);
  w.Short(0);
  w.Short(0);   // context id 0
  w.Small(1);   // one transfer syntax
  w.Small(0);
  // Version 1.2 becomes 0x00020001.
  WriteSyntax(&w, interface_uuid, static_cast<uint32_t>(major) | static_cast<uint32_t>(minor) << 16);
  WriteSyntax(&w, kNdrTransferSyntax, kNdrTransferSyntaxVersion);
  FinishPdu(&w.data(), 0);
  // data() returns a reference to the writer's own vector, so without the move the bytes would be
  // copied.
  return std::move(w.data());
}

std::vector<uint8_t> BuildBindAck(uint32_t call_id, uint16_t max_xmit, uint16_t max_recv,
                                  uint32_t assoc_group_id, std::string_view secondary_address,
                                  std::span<const BindResult> results) {
  NdrWriter w;
  StartPdu(&w, kPduBindAck, kPfcFirstFrag | kPfcLastFrag, call_id);
  w.Short(max_xmit);
  w.Short(max_recv);
  w.Long(assoc_group_id);
  // The length counts the terminating zero written below, so an empty address has length 1.
  w.Short(static_cast<uint16_t>(secondary_address.size() + 1));
  for (char c : secondary_address) w.Small(static_cast<uint8_t>(c));
  w.Small(0);
  w.Align(4);
  w.Small(static_cast<uint8_t>(results.size()));
  w.Small(0);
  w.Short(0);
  for (const BindResult& result : results) {
    w.Short(result.result);
    w.Short(result.reason);
    WriteSyntax(&w, result.transfer_syntax.uuid, result.transfer_syntax.version);
  }
  FinishPdu(&w.data(), 0);
  return std::move(w.data());
}

std::vector<uint8_t> BuildBindNak(uint32_t call_id, uint16_t reason) {
  NdrWriter w;
  StartPdu(&w, kPduBindNak, kPfcFirstFrag | kPfcLastFrag, call_id);
  w.Short(reason);
  w.Small(1);  // protocol versions supported: 5.0
  w.Small(5);
  w.Small(0);
  // Pads 21 bytes to 24 before FinishPdu, so the length covers the padding.
  w.Align(4);
  FinishPdu(&w.data(), 0);
  return std::move(w.data());
}

std::vector<uint8_t> BuildFault(uint32_t call_id, uint16_t context_id, uint32_t status) {
  NdrWriter w;
  StartPdu(&w, kPduFault, kPfcFirstFrag | kPfcLastFrag, call_id);
  w.Long(0);
  w.Short(context_id);
  w.Small(0);
  w.Small(0);
  w.Long(status);
  w.Long(0);
  FinishPdu(&w.data(), 0);
  return std::move(w.data());
}

std::vector<uint8_t> BuildRequest(uint32_t call_id, uint16_t context_id, uint16_t opnum,
                                  std::span<const uint8_t> stub, uint16_t max_frag) {
  return BuildFragments(kPduRequest, call_id, context_id, opnum, stub, max_frag);
}

std::vector<uint8_t> BuildResponse(uint32_t call_id, uint16_t context_id,
                                   std::span<const uint8_t> stub, uint16_t max_frag) {
  // The opnum is a filler, as WriteFragmentHeader writes zero there for a response.
  return BuildFragments(kPduResponse, call_id, context_id, 0, stub, max_frag);
}

namespace {

// Up to this size a stub's buffer grows by doubling; beyond it, to the limit at once.
constexpr size_t kDoublingRoom = 4u * 1024u * 1024u;

}  // namespace

// Checks a fragment without touching the buffer. After kDone, started_ stays set, so Reset or
// TakeStub must run before another first fragment is accepted.
FragmentAssembler::Status FragmentAssembler::Accept(const PduHeader& header, size_t n) {
  if (!started_) {
    if (!(header.flags & kPfcFirstFrag)) return Status::kError;
    started_ = true;
    type_ = header.type;
    call_id_ = header.call_id;
    little_endian_ = header.little_endian;
    size_ = 0;
  } else if ((header.flags & kPfcFirstFrag) || header.type != type_ ||
             header.call_id != call_id_ || header.little_endian != little_endian_) {
    return Status::kError;
  }
  // Subtracting can't wrap, since size_ never passes limit_, whereas size_ + n could overflow for
  // a huge n.
  if (n > limit_ - size_) return Status::kError;
  return (header.flags & kPfcLastFrag) ? Status::kDone : Status::kMore;
}

FragmentAssembler::Status FragmentAssembler::Add(const PduHeader& header,
                                                 std::span<const uint8_t> stub) {
  Status status;
  uint8_t* into = Extend(header, stub.size(), &status);
  // An empty stub may come with a null pointer, which memcpy must not be given.
  if (into != nullptr && !stub.empty()) std::memcpy(into, stub.data(), stub.size());
  return status;
}

// The returned pointer holds only until the buffer next grows or is released. Judge success by
// status: for n of 0 the pointer may be null without an error.
uint8_t* FragmentAssembler::Extend(const PduHeader& header, size_t n, Status* status) {
  *status = Accept(header, n);
  if (*status == Status::kError) return nullptr;
  // The buffer only ever grows: its bytes beyond size_ are room, never part of the stub.
  if (buffer_.size() - size_ < n) {
    // Not by doubling alone, as resize would: against a peer sending endless fragments the
    // last growth would reserve twice the limit and copy nearly the limit into it while the old
    // buffer is still held. Past the room any ordinary stub needs, the buffer goes straight to
    // the limit, so the one large copy is of a few megabytes; room never touched costs address
    // space only.
    if (buffer_.capacity() < size_ + n) {
      // With a capacity of 3 MiB and one more byte needed, doubling gives 6 MiB, which is past
      // kDoublingRoom, so the limit is reserved instead.
      size_t room = std::max(size_ + n, 2 * buffer_.capacity());
      if (room > kDoublingRoom) room = limit_;
      buffer_.reserve(std::min(room, limit_));
    }
    buffer_.resize(size_ + n);
  }
  uint8_t* into = buffer_.data() + size_;
  size_ += n;
  return into;
}

void FragmentAssembler::Reserve(size_t n) {
  // Only capacity is set aside; size_ and the stub are unchanged, and Extend still does the
  // resizing.
  if (buffer_.size() < n) buffer_.reserve(std::min(n, limit_));
}

std::vector<uint8_t> FragmentAssembler::TakeStub() {
  // Leftover room is cut off first, because Reset zeroes size_. Reset's default keeps the buffer,
  // so it is still there to move out.
  buffer_.resize(size_);
  Reset();
  return std::move(buffer_);
}

void FragmentAssembler::Adopt(std::vector<uint8_t>* room) {
  // Swapping under a started stub would lose its bytes. Otherwise the larger vector wins, and the
  // caller's vector is emptied either way.
  if (!started_ && size_ == 0 && room->size() > buffer_.size()) buffer_.swap(*room);
  room->clear();
}

void FragmentAssembler::Reset(size_t keep_room) {
  started_ = false;
  size_ = 0;
  // Swapping with a temporary frees the memory, which clear() would keep as capacity.
  if (buffer_.capacity() > keep_room) std::vector<uint8_t>().swap(buffer_);
}

}  // namespace search_rpc
