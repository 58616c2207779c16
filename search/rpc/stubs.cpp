/*
 * Turns procedure arguments and replies into wire bytes and back. Both request directions walk the
 * same signature letter by letter, so the table alone decides which members travel. Replies share
 * one layout, an optional array followed by a count and a one-byte result, and the array and
 * byte-reply readers check sizes before they trust them. Byte replies can also be taken apart in
 * place, and that route falls back to the checking one whenever something is out of the ordinary.
 */
#include "search/rpc/stubs.h"

#include <algorithm>
#include <cstring>
#include <iterator>

#include "search/rpc/ndr.h"

namespace search_rpc {
namespace {

struct ProcedureInfo {
  std::string_view signature;
  ReplyShape reply;
};

// The row's position is the procedure number, so inserting or reordering rows renumbers what both
// sides send. A missing last row would still compile, as an empty signature with no reply.
constexpr ProcedureInfo kProcedures[kProcedureCount] = {
    {"T", ReplyShape::kNone},        // 0 RemoteUnusedText
    {"TLL", ReplyShape::kText},      // 1 RemoteSearchZhuYin
    {"TLL", ReplyShape::kText},      // 2 RemoteSearchPinYin
    {"SSBLL", ReplyShape::kText},    // 3 RemoteUnusedSearch
    {"TBLL", ReplyShape::kText},     // 4 RemoteSearchOrder
    {"SLLL", ReplyShape::kText},     // 5 RemoteSearchWord
    {"LB", ReplyShape::kBytes},      // 6 RemoteGetHeadBuff
    {"L", ReplyShape::kText},        // 7 RemoteGetRecord
    {"L", ReplyShape::kBytes},       // 8 RemoteGetImageBuffHeader
    {"L", ReplyShape::kBytes},       // 9 RemoteGetImageBuff
    {"SBLL", ReplyShape::kText},     // 10 RemoteSearchStroke
    {"T", ReplyShape::kBytes},       // 11 RemoteGetVoiceBuff
    {"SSSBLL", ReplyShape::kText},   // 12 RemoteSearchRadStroke
    {"S", ReplyShape::kText},        // 13 RemoteGetJapanVoice
    {"TLL", ReplyShape::kText},      // 14 RemoteSearchYinDu
    {"TLL", ReplyShape::kText},      // 15 RemoteSearchXunDu
    {"SSSLLL", ReplyShape::kText},   // 16 RemoteSearchWordPage
};

// Reads the array part of a reply: referent, then (when present) conformance and elements.
// unit is 2 for text, 1 for bytes. The size check comes before any allocation.
template <typename Vector>
bool ReadArray(NdrReader* in, size_t unit, bool* present, uint32_t* conformance, Vector* out) {
  uint32_t referent = 0;
  if (!in->Long(&referent)) return false;
  *present = referent != 0;
  if (!*present) {
    // A null referent ends the array on the wire: no conformance follows, and *conformance keeps
    // the caller's value.
    out->clear();
    return true;
  }
  if (!in->Long(conformance)) return false;
  // The product is taken in 64 bits because it could wrap in 32: 0x80000001 units of 2 bytes would
  // come out as 2 and pass the limit.
  if (static_cast<uint64_t>(*conformance) * unit > kMaxReplyBytes) return false;
  if constexpr (sizeof(typename Vector::value_type) == 2) {
    return in->Units(*conformance, out);
  } else {
    return in->Bytes(*conformance, out);
  }
}

bool ReadTail(NdrReader* in, uint32_t* count, uint8_t* result) {
  return in->Long(count) && in->Small(result);
}

}  // namespace

std::string_view ProcedureSignature(uint16_t opnum) {
  return opnum < kProcedureCount ? kProcedures[opnum].signature : std::string_view();
}

ReplyShape ProcedureReply(uint16_t opnum) {
  return opnum < kProcedureCount ? kProcedures[opnum].reply : ReplyShape::kNone;
}

void MarshalRequest(uint16_t opnum, const ProcedureArgs& args, std::vector<uint8_t>* stub) {
  stub->clear();
  NdrWriter w(stub);
  size_t s = 0, l = 0;
  // For "SSSBLL" this writes shorts[0] to shorts[2], the flag, then longs[0] and longs[1]. No
  // signature may hold more than three 'S' or three 'L', the size of those arrays. An unknown
  // procedure has an empty signature and yields an empty stub.
  for (char kind : ProcedureSignature(opnum)) {
    switch (kind) {
      case 'T': w.ConformantVaryingString(args.text); break;
      case 'S': w.Short(static_cast<uint16_t>(args.shorts[s++])); break;
      case 'B': w.Small(args.flag); break;
      case 'L': w.Long(static_cast<uint32_t>(args.longs[l++])); break;
    }
  }
}

std::vector<uint8_t> MarshalRequest(uint16_t opnum, const ProcedureArgs& args) {
  std::vector<uint8_t> stub;
  MarshalRequest(opnum, args, &stub);
  return stub;
}

bool UnmarshalRequest(uint16_t opnum, std::span<const uint8_t> stub, bool little_endian,
                      ProcedureArgs* args) {
  // Without this test an unknown number would walk an empty signature and count as a success.
  if (opnum >= kProcedureCount) return false;
  // Whatever an earlier request left goes; the text keeps its room.
  args->text.clear();
  std::fill(std::begin(args->shorts), std::end(args->shorts), int16_t{0});
  args->flag = 0;
  std::fill(std::begin(args->longs), std::end(args->longs), 0);
  NdrReader in(stub, little_endian);
  size_t s = 0, l = 0;
  for (char kind : ProcedureSignature(opnum)) {
    uint16_t v16 = 0;
    uint32_t v32 = 0;
    switch (kind) {
      case 'T':
        // A failure here or below returns at once and leaves *args partly filled, so its contents
        // count only after true.
        if (!ReadConformantVaryingString(&in, kMaxTextArgumentUnits, &args->text)) return false;
        break;
      case 'S':
        if (!in.Short(&v16)) return false;
        args->shorts[s++] = static_cast<int16_t>(v16);
        break;
      case 'B':
        if (!in.Small(&args->flag)) return false;
        break;
      case 'L':
        if (!in.Long(&v32)) return false;
        args->longs[l++] = static_cast<int32_t>(v32);
        break;
    }
  }
  return true;
}

std::vector<uint8_t> MarshalNoReply(bool result) {
  return {static_cast<uint8_t>(result ? 1 : 0)};
}

// Referent, conformance, count and result around the array, with room for padding.
constexpr size_t kReplyFrame = 20;

std::vector<uint8_t> MarshalTextReply(bool result, const TextReply& reply) {
  NdrWriter w;
  w.Reserve(kReplyFrame + 2 * reply.units.size());
  w.UniqueUnitArray(reply.units.data(), reply.units.size(), reply.present);
  // The sender's count equals the array's length, which satisfies both the text and the byte check
  // on the receiving side. An absent array sends zero.
  w.Long(reply.present ? static_cast<uint32_t>(reply.units.size()) : 0);
  w.Small(result ? 1 : 0);
  return std::move(w.data());
}

std::vector<uint8_t> MarshalByteReply(bool result, const ByteReply& reply) {
  NdrWriter w;
  w.Reserve(kReplyFrame + reply.bytes.size());
  w.UniqueByteArray(reply.bytes.data(), reply.bytes.size(), reply.present);
  w.Long(reply.present ? static_cast<uint32_t>(reply.bytes.size()) : 0);
  w.Small(result ? 1 : 0);
  return std::move(w.data());
}

CallResult UnmarshalNoReply(std::span<const uint8_t> stub, bool little_endian) {
  NdrReader in(stub, little_endian);
  uint8_t result = 0;
  if (!in.Small(&result)) return CallResult::kError;
  // Any nonzero byte counts as true, not just 1.
  return result ? CallResult::kTrue : CallResult::kFalse;
}

CallResult UnmarshalTextReply(std::span<const uint8_t> stub, bool little_endian,
                              TextReply* reply) {
  NdrReader in(stub, little_endian);
  uint32_t conformance = 0, count = 0;
  uint8_t result = 0;
  // The units are replaced whole below (and cleared on failure); leaving them in place until
  // then spares clearing room that is about to be overwritten.
  reply->present = false;
  auto fail = [reply] {
    reply->units.clear();
    // clear() alone would keep the capacity; this asks for a refused reply's memory to be given
    // back.
    reply->units.shrink_to_fit();
    reply->present = false;
    return CallResult::kError;
  };
  if (!ReadArray(&in, 2, &reply->present, &conformance, &reply->units) ||
      !ReadTail(&in, &count, &result)) {
    return fail();
  }
  if (reply->present) {
    if (count > conformance) return fail();
    // ReadArray filled in as many units as the conformance says; only the first count of them are
    // valid. With conformance 10 and count 6, the last four are dropped here.
    reply->units.resize(count);
  }
  if (result) {
    // The count test must come before back(), which is undefined on an empty vector. It also has
    // to follow the resize, so that back() is the last counted unit.
    if (!reply->present || count == 0 || reply->units.back() != u'\0') return fail();
    return CallResult::kTrue;
  }
  // A FALSE reply keeps whatever array came with it; only kError clears it.
  return CallResult::kFalse;
}

CallResult UnmarshalByteReply(std::span<const uint8_t> stub, bool little_endian,
                              ByteReply* reply) {
  NdrReader in(stub, little_endian);
  uint32_t conformance = 0, count = 0;
  uint8_t result = 0;
  reply->bytes.clear();
  reply->present = false;
  auto fail = [reply] {
    reply->bytes.clear();
    reply->bytes.shrink_to_fit();
    reply->present = false;
    return CallResult::kError;
  };
  if (!ReadArray(&in, 1, &reply->present, &conformance, &reply->bytes) ||
      !ReadTail(&in, &count, &result)) {
    return fail();
  }
  if (reply->present && count != conformance) return fail();
  if (result) {
    // A TRUE reply carries its array; zero bytes is a block like any other (a reading without
    // a recording), so only a missing array is refused.
    if (!reply->present) return fail();
    return CallResult::kTrue;
  }
  return CallResult::kFalse;
}

CallResult UnmarshalByteReply(std::span<const uint8_t> head, std::vector<uint8_t>&& rest,
                              bool little_endian, ByteReply* reply) {
  // Anything but a well-formed reply with its array present goes the checking way, whole.
  auto whole = [&] {
    // Joins the two parts again, so it may run only while rest is still untouched, before the move
    // below.
    std::vector<uint8_t> stub(head.begin(), head.end());
    stub.insert(stub.end(), rest.begin(), rest.end());
    return UnmarshalByteReply(std::span<const uint8_t>(stub), little_endian, reply);
  };
  NdrReader in(head, little_endian);
  uint32_t referent = 0, conformance = 0;
  // The last test makes sure the whole array lies within rest before it is skipped.
  if (head.size() != kByteReplyHead || !in.Long(&referent) || referent == 0 ||
      !in.Long(&conformance) || conformance > kMaxReplyBytes || rest.size() < conformance) {
    return whole();
  }
  // rest starts at a multiple of 4 into the stub, so its own alignment is the stub's.
  NdrReader tail(rest, little_endian);
  uint32_t count = 0;
  uint8_t result = 0;
  // With 5 array bytes, the count is aligned to offset 8 of rest and the result sits at offset 12.
  if (!tail.Skip(conformance) || !tail.Long(&count) || !tail.Small(&result) ||
      count != conformance) {
    return whole();
  }
  // Cuts off padding, count and result. Shrinking does not reallocate, so the move below hands
  // over the received buffer itself.
  rest.resize(conformance);
  reply->bytes = std::move(rest);
  reply->present = true;
  // A TRUE result needs no further check here, since a null referent has already gone the other
  // way.
  return result ? CallResult::kTrue : CallResult::kFalse;
}

CallResult UnmarshalByteReply(std::vector<uint8_t>&& stub, bool little_endian,
                              ByteReply* reply) {
  // The split below needs a full head to copy and erase; a shorter stub goes to the checking
  // version, which reports the missing bytes.
  if (stub.size() < kByteReplyHead) {
    return UnmarshalByteReply(std::span<const uint8_t>(stub), little_endian, reply);
  }
  uint8_t head[kByteReplyHead];
  // The head must be copied out first, because erase shifts the rest down over it.
  std::memcpy(head, stub.data(), kByteReplyHead);
  stub.erase(stub.begin(), stub.begin() + kByteReplyHead);
  return UnmarshalByteReply(head, std::move(stub), little_endian, reply);
}

}  // namespace search_rpc
