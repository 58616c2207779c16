// Stub data of SearchServer's procedures: the arguments of each request and the reply, in both
// directions. One table gives every procedure's arguments in wire order, so the client's
// marshalling and the server's unmarshalling cannot disagree.
#ifndef ETOVASK_SEARCH_RPC_STUBS_H_
#define ETOVASK_SEARCH_RPC_STUBS_H_

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "search/rpc/rpc_client.h"

namespace search_rpc {

// The arguments of one request. Which members a procedure uses, and in which order they travel,
// is ProcedureSignature(opnum): 'T' text, 'S' short, 'B' small (flag), 'L' long; the n-th 'S'
// is shorts[n], the n-th 'L' is longs[n].
struct ProcedureArgs {
  std::u16string text;
  int16_t shorts[3] = {0, 0, 0};
  uint8_t flag = 0;
  int32_t longs[3] = {0, 0, 0};
};

enum class ReplyShape { kNone, kText, kBytes };

// Both empty/kNone for an unknown procedure number.
std::string_view ProcedureSignature(uint16_t opnum);
ReplyShape ProcedureReply(uint16_t opnum);

// The longest text argument a server accepts, in units including the NUL. The control never
// sends more than a hundred.
inline constexpr uint32_t kMaxTextArgumentUnits = 4096;

std::vector<uint8_t> MarshalRequest(uint16_t opnum, const ProcedureArgs& args);
// The same into *stub, replacing what it held and reusing its room.
void MarshalRequest(uint16_t opnum, const ProcedureArgs& args, std::vector<uint8_t>* stub);
// Replaces every member of *args (the text keeps its room). Fails on an unknown procedure, a
// malformed or over-long text, or missing bytes.
bool UnmarshalRequest(uint16_t opnum, std::span<const uint8_t> stub, bool little_endian,
                      ProcedureArgs* args);

std::vector<uint8_t> MarshalNoReply(bool result);
std::vector<uint8_t> MarshalTextReply(bool result, const TextReply& reply);
std::vector<uint8_t> MarshalByteReply(bool result, const ByteReply& reply);

// The client's reply checks. A present array needs a count within its conformance (text) or
// equal to it (bytes) and within kMaxReplyBytes; a TRUE reply needs a present array, and a text
// one needs at least one unit, the last one NUL (a byte array of zero bytes is a valid TRUE
// reply). The result is kError for anything else, and the reply is then cleared.
CallResult UnmarshalNoReply(std::span<const uint8_t> stub, bool little_endian);
CallResult UnmarshalTextReply(std::span<const uint8_t> stub, bool little_endian,
                              TextReply* reply);
CallResult UnmarshalByteReply(std::span<const uint8_t> stub, bool little_endian,
                              ByteReply* reply);
// The same, taking the stub over: the array is moved into place rather than copied, which is
// what a page image of several hundred kilobytes wants. The stub comes in two parts: its first
// kByteReplyHead bytes (referent and conformance) and the rest (the array, then its count and
// the result), which becomes the reply's bytes without moving. The results are those of the
// checking version above for every input.
inline constexpr size_t kByteReplyHead = 8;
CallResult UnmarshalByteReply(std::span<const uint8_t> head, std::vector<uint8_t>&& rest,
                              bool little_endian, ByteReply* reply);
// The same with the stub in one piece (it is split, moving the rest once).
CallResult UnmarshalByteReply(std::vector<uint8_t>&& stub, bool little_endian, ByteReply* reply);

}  // namespace search_rpc

#endif  // ETOVASK_SEARCH_RPC_STUBS_H_
