// The client's view of a server: a byte stream of PDUs (bind_ack / bind_nak first, then the
// fragments of one reply), reassembled and unmarshalled as each kind of reply.
#include <cstddef>
#include <cstdint>
#include <algorithm>
#include <cstring>
#include <span>
#include <vector>

#include "search/rpc/pdu.h"
#include "search/rpc/rpc_client.h"
#include "search/rpc/stubs.h"

using namespace search_rpc;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::span<const uint8_t> in(data, size);
  // A small limit, so the fuzzer reaches the oversize path without megabytes of input.
  FragmentAssembler assembler(4096);
  // Another that has collected a stub before, as a client's has: reused room must change nothing.
  FragmentAssembler reused(4096);
  {
    PduHeader whole;
    whole.flags = kPfcFirstFrag | kPfcLastFrag;
    reused.Add(whole, std::vector<uint8_t>(4096, 0xee));
    reused.Reset();
  }
  bool done = false;
  while (!done && in.size() >= kPduHeaderSize) {
    PduHeader header;
    if (!ParseHeader(in, &header) || header.frag_length > in.size()) break;
    const auto pdu = in.first(header.frag_length);
    in = in.subspan(header.frag_length);
    BindAckPdu ack;
    ResponsePdu response;
    uint16_t reason = 0;
    uint32_t status = 0;
    switch (header.type) {
      case kPduBindAck: ParseBindAck(pdu, header, &ack); break;
      case kPduBindNak: ParseBindNak(pdu, header, &reason); break;
      case kPduFault: ParseFault(pdu, header, &status); break;
      case kPduResponse:
        if (!ParseResponse(pdu, header, &response)) return 0;
        // Both ways of collecting a fragment: copied in, or read into the room Extend makes.
        FragmentAssembler::Status status;
        if (header.flags & 0x04) {
          uint8_t* into = assembler.Extend(header, response.stub.size(), &status);
          if (into != nullptr && !response.stub.empty()) {
            std::memcpy(into, response.stub.data(), response.stub.size());
          }
        } else {
          status = assembler.Add(header, response.stub);
        }
        if (reused.Add(header, response.stub) != status ||
            (status != FragmentAssembler::Status::kError &&
             !std::ranges::equal(reused.stub(), assembler.stub()))) {
          __builtin_trap();
        }
        switch (status) {
          case FragmentAssembler::Status::kError: return 0;
          case FragmentAssembler::Status::kDone: done = true; break;
          case FragmentAssembler::Status::kMore: break;
        }
        break;
      default: break;
    }
  }
  // Whatever stub was collected (or the raw input, when none was) goes through every reply
  // parser; a result other than kError must satisfy the parser's own promises.
  std::vector<uint8_t> stub = done ? std::vector<uint8_t>(assembler.stub().begin(),
                                                         assembler.stub().end())
                                   : std::vector<uint8_t>(data, data + size);
  const bool little_endian = done ? assembler.little_endian() : (size % 2 == 0);
  TextReply text;
  const CallResult text_result = UnmarshalTextReply(stub, little_endian, &text);
  if (text_result == CallResult::kTrue && (text.units.empty() || text.units.back() != u'\0')) {
    __builtin_trap();
  }
  // A reply that held an earlier answer, as the caller's does, ends up just like a fresh one.
  TextReply earlier{true, std::vector<char16_t>(size % 61, u'x')};
  if (UnmarshalTextReply(stub, little_endian, &earlier) != text_result ||
      earlier.present != text.present || earlier.units != text.units) {
    __builtin_trap();
  }
  ByteReply bytes;
  if (UnmarshalByteReply(stub, little_endian, &bytes) == CallResult::kTrue && !bytes.present) {
    __builtin_trap();
  }
  // The copy-free path must agree with the copying one on every input.
  ByteReply moved;
  const CallResult copied = UnmarshalByteReply(stub, little_endian, &bytes);
  if (UnmarshalByteReply(std::vector<uint8_t>(stub), little_endian, &moved) != copied ||
      moved.present != bytes.present || moved.bytes != bytes.bytes) {
    __builtin_trap();
  }
  DiscPromptCode(bytes);
  UnmarshalNoReply(stub, little_endian);
  return 0;
}
