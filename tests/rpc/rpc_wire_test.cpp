// The wire layer without sockets: PDU headers, fragment reassembly and reply validation in
// both byte orders.
#include <gtest/gtest.h>

#include <cstring>

#include "search/rpc/ndr.h"
#include "search/rpc/pdu.h"
#include "search/rpc/rpc_server.h"
#include "search/rpc/stubs.h"
#include "tests/rpc/fake_server.h"

namespace search_rpc {
namespace {

using rpc_test::Bytes;
using rpc_test::Hex;

// A TRUE text reply "AB" (three units with the NUL) in each byte order.
const Bytes kTextReplyLE = Hex("00000200 03000000 4100 4200 0000 0000 03000000 01");
const Bytes kTextReplyBE = Hex("00020000 00000003 0041 0042 0000 0000 00000003 01");

TEST(ReplyParsing, TextReplyInBothByteOrders) {
  for (const auto& [stub, little] : {std::pair{kTextReplyLE, true}, {kTextReplyBE, false}}) {
    TextReply reply;
    ASSERT_EQ(UnmarshalTextReply(stub, little, &reply), CallResult::kTrue);
    EXPECT_TRUE(reply.present);
    EXPECT_EQ(std::u16string(reply.units.begin(), reply.units.end()), std::u16string(u"AB\0", 3));
  }
}

// The client hands the same reply to every call; each answer replaces all of it.
TEST(ReplyParsing, AReusedTextReplyHoldsOnlyTheNewAnswer) {
  TextReply reply{true, std::vector<char16_t>(50, u'x')};
  ASSERT_EQ(UnmarshalTextReply(kTextReplyLE, true, &reply), CallResult::kTrue);
  EXPECT_EQ(std::u16string(reply.units.begin(), reply.units.end()), std::u16string(u"AB\0", 3));
  // A longer conformance than count: the units beyond the count go too.
  ASSERT_EQ(UnmarshalTextReply(Hex("00000200 04000000 4300 0000 4400 4500 02000000 01"), true,
                               &reply),
            CallResult::kTrue);
  EXPECT_EQ(std::u16string(reply.units.begin(), reply.units.end()), std::u16string(u"C\0", 2));
  ASSERT_EQ(UnmarshalTextReply(Hex("00000000 00000000 00"), true, &reply), CallResult::kFalse);
  EXPECT_FALSE(reply.present);
  EXPECT_TRUE(reply.units.empty());
  reply = TextReply{true, std::vector<char16_t>(50, u'x')};
  EXPECT_EQ(UnmarshalTextReply(Hex("00000200 03000000 4100"), true, &reply), CallResult::kError);
  EXPECT_FALSE(reply.present);
  EXPECT_TRUE(reply.units.empty());
}

TEST(ReplyParsing, ByteReplyInBothByteOrdersKeepsBytesAsSent) {
  // Byte arrays are opaque: only the counts change with the byte order.
  const Bytes le = Hex("00000200 05000000 0102030405 000000 05000000 01");
  const Bytes be = Hex("00020000 00000005 0102030405 000000 00000005 01");
  for (const auto& [stub, little] : {std::pair{le, true}, {be, false}}) {
    ByteReply reply;
    ASSERT_EQ(UnmarshalByteReply(stub, little, &reply), CallResult::kTrue);
    EXPECT_EQ(reply.bytes, Hex("0102030405"));
    ByteReply moved;  // the copy-free path a large reply takes
    ASSERT_EQ(UnmarshalByteReply(Bytes(stub), little, &moved), CallResult::kTrue);
    EXPECT_EQ(moved.bytes, Hex("0102030405"));
  }
}

// The server sends every reply in pieces, the array where the handler left it; joined, they must
// be exactly the marshalled reply, for every padding the array length can need. One set of
// buffers serves the whole run, as a session's does, so anything one reply left behind would
// show in the next. The handler leaves an absent reply untouched.
TEST(ReplyMarshalling, ServerPiecesJoinToTheMarshalledReply) {
  struct Fixed : SearchServerHandler {
    TextReply text;
    ByteReply bytes;
    bool result = false;
    bool RemoteUnusedText(const std::u16string&) override { return result; }
    bool RemoteGetRecord(int32_t, TextReply* r) override {
      if (text.present) *r = text;
      return result;
    }
    bool RemoteGetImageBuff(int32_t, ByteReply* r) override {
      if (bytes.present) *r = bytes;
      return result;
    }
  } handler;
  ReplyBuffers buffers;
  for (size_t n : {8, 0, 1, 2, 3, 4, 5, 6, 7}) {
    for (bool present : {true, false}) {
      for (bool result : {false, true}) {
        handler.result = result;
        handler.bytes = ByteReply{present, Bytes(present ? n : 0, 0xc3)};
        ReplyStub stub = Dispatch(&handler, kRemoteGetImageBuff, ProcedureArgs{}, &buffers);
        EXPECT_EQ(stub.Joined(), MarshalByteReply(result, handler.bytes)) << present << result << n;
        handler.text = TextReply{present, std::vector<char16_t>(present ? n : 0, u'\u99ac')};
        stub = Dispatch(&handler, kRemoteGetRecord, ProcedureArgs{}, &buffers);
        EXPECT_EQ(stub.Joined(), MarshalTextReply(result, handler.text)) << present << result << n;
        stub = Dispatch(&handler, kRemoteUnusedText, ProcedureArgs{}, &buffers);
        EXPECT_EQ(stub.Joined(), MarshalNoReply(result));
      }
    }
  }
}

TEST(ReplyParsing, FalseRepliesWithAndWithoutArray) {
  TextReply text;
  EXPECT_EQ(UnmarshalTextReply(Hex("00000000 00000000 00"), true, &text), CallResult::kFalse);
  EXPECT_FALSE(text.present);
  ByteReply bytes;
  EXPECT_EQ(UnmarshalByteReply(Hex("00000200 02000000 4142 0000 02000000 00"), true, &bytes),
            CallResult::kFalse);
  EXPECT_TRUE(bytes.present);
  EXPECT_EQ(bytes.bytes, Hex("4142"));
}

TEST(ReplyParsing, TrueByteReplyMayCarryZeroBytes) {
  // Referent, conformance 0, count 0, TRUE: an empty block, on both ways of reading a reply.
  const Bytes stub = Hex("00000200 00000000 00000000 01");
  EXPECT_EQ(MarshalByteReply(true, ByteReply{true, {}}), stub);
  ByteReply copied, moved;
  EXPECT_EQ(UnmarshalByteReply(stub, true, &copied), CallResult::kTrue);
  EXPECT_EQ(UnmarshalByteReply(Bytes(stub), true, &moved), CallResult::kTrue);
  for (const ByteReply* reply : {&copied, &moved}) {
    EXPECT_TRUE(reply->present);
    EXPECT_TRUE(reply->bytes.empty());
  }
}

TEST(ReplyParsing, TextCountShorterThanConformanceIsHonoured) {
  // Four units sent, count 2: the text ends at the count, which must itself end in NUL.
  TextReply reply;
  ASSERT_EQ(UnmarshalTextReply(Hex("00000200 04000000 4100 0000 4200 0000 02000000 01"), true,
                               &reply),
            CallResult::kTrue);
  EXPECT_EQ(reply.units.size(), 2u);
}

struct BadReply {
  const char* name;
  const char* hex;
  bool bytes;  // a byte reply rather than a text reply
};

class MalformedReply : public ::testing::TestWithParam<BadReply> {};

TEST_P(MalformedReply, IsAnErrorAndLeavesNothing) {
  const Bytes stub = Hex(GetParam().hex);
  if (GetParam().bytes) {
    ByteReply reply;
    EXPECT_EQ(UnmarshalByteReply(stub, true, &reply), CallResult::kError);
    EXPECT_FALSE(reply.present);
    EXPECT_TRUE(reply.bytes.empty());
    ByteReply moved;
    EXPECT_EQ(UnmarshalByteReply(Bytes(stub), true, &moved), CallResult::kError);
    EXPECT_FALSE(moved.present);
    EXPECT_TRUE(moved.bytes.empty());
  } else {
    TextReply reply;
    EXPECT_EQ(UnmarshalTextReply(stub, true, &reply), CallResult::kError);
    EXPECT_FALSE(reply.present);
    EXPECT_TRUE(reply.units.empty());
  }
}

INSTANTIATE_TEST_SUITE_P(
    Replies, MalformedReply,
    ::testing::Values(
        BadReply{"TrueWithNullReferent", "00000000 00000000 01", false},
        BadReply{"CountBeyondConformance", "00000200 01000000 0000 0000 02000000 01", false},
        BadReply{"CountZeroOnTrue", "00000200 01000000 0000 0000 00000000 01", false},
        BadReply{"UnterminatedText", "00000200 02000000 4100 4200 02000000 01", false},
        BadReply{"ConformanceBeyondData", "00000200 ffffff7f 4100", false},
        BadReply{"ConformanceBeyondLimit", "00000200 01000004 00", true},
        BadReply{"ConformanceAtLimitWithoutData", "00000004 00000004", true},
        BadReply{"ByteCountNotConformance", "00000200 03000000 414243 00 02000000 01", true},
        BadReply{"TrueByteReplyWithoutArray", "00000000 00000000 01", true},
        BadReply{"MissingResultByte", "00000200 01000000 41 000000 01000000", true},
        BadReply{"Empty", "", false},
        BadReply{"TruncatedReferent", "000002", true}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(ReplyParsing, EveryTruncationOfAGoodReplyFails) {
  for (size_t n = 0; n < kTextReplyLE.size(); ++n) {
    TextReply reply;
    const Bytes cut(kTextReplyLE.begin(), kTextReplyLE.begin() + n);
    EXPECT_EQ(UnmarshalTextReply(cut, true, &reply), CallResult::kError) << n;
  }
}

TEST(PduHeader, ParsesBothByteOrdersAndRefusesNonsense) {
  PduHeader h;
  ASSERT_TRUE(ParseHeader(Hex("05000203 10000000 2000 0000 07000000"), &h));
  EXPECT_EQ(h.type, kPduResponse);
  EXPECT_EQ(h.frag_length, 0x20);
  EXPECT_EQ(h.call_id, 7u);
  ASSERT_TRUE(ParseHeader(Hex("05000203 00000000 0020 0000 00000007"), &h));
  EXPECT_FALSE(h.little_endian);
  EXPECT_EQ(h.frag_length, 0x20);
  EXPECT_EQ(h.call_id, 7u);

  EXPECT_FALSE(ParseHeader(Hex("04000203 10000000 2000 0000 07000000"), &h));  // version 4
  EXPECT_FALSE(ParseHeader(Hex("05000203 20000000 2000 0000 07000000"), &h));  // int rep 2
  EXPECT_FALSE(ParseHeader(Hex("05000203 10000000 0f00 0000 07000000"), &h));  // shorter than 16
  EXPECT_FALSE(ParseHeader(Hex("05000203 10000000 2000 0800 07000000"), &h));  // auth trailer
  EXPECT_FALSE(ParseHeader(Hex("05000203 10000000 2000 0000"), &h));           // truncated
}

TEST(PduBuilders, RequestSplitsIntoFragmentsThatReassemble) {
  Bytes stub(10000);
  for (size_t i = 0; i < stub.size(); ++i) stub[i] = static_cast<uint8_t>(i * 7);
  const Bytes wire = BuildRequest(9, 0, 4, stub, kMinMaxFrag);
  FragmentAssembler assembler(1 << 20);
  size_t at = 0, fragments = 0;
  FragmentAssembler::Status status = FragmentAssembler::Status::kMore;
  while (at < wire.size()) {
    PduHeader h;
    ASSERT_TRUE(ParseHeader(std::span(wire).subspan(at), &h));
    ASSERT_LE(h.frag_length, kMinMaxFrag);
    RequestPdu request;
    ASSERT_TRUE(ParseRequest(std::span(wire).subspan(at, h.frag_length), h, &request));
    EXPECT_EQ(request.opnum, 4);
    if (!(h.flags & kPfcLastFrag)) {
      EXPECT_EQ(request.stub.size() % 8, 0u);
    }
    status = assembler.Add(h, request.stub);
    at += h.frag_length;
    ++fragments;
  }
  EXPECT_EQ(status, FragmentAssembler::Status::kDone);
  EXPECT_GT(fragments, 7u);
  EXPECT_EQ(Bytes(assembler.stub().begin(), assembler.stub().end()), stub);
}

// One assembler collects a connection's stubs one after another in the same room: each stub is
// exactly its own fragments' bytes, never a remnant of a longer one before it.
TEST(FragmentAssembly, ReusedRoomHoldsOnlyTheNewStub) {
  PduHeader whole;
  whole.type = kPduResponse;
  whole.flags = kPfcFirstFrag | kPfcLastFrag;
  FragmentAssembler a(1 << 20);
  ASSERT_EQ(a.Add(whole, Bytes(100, 0xaa)), FragmentAssembler::Status::kDone);
  a.Reset();
  FragmentAssembler::Status status;
  uint8_t* into = a.Extend(whole, 3, &status);
  ASSERT_EQ(status, FragmentAssembler::Status::kDone);
  std::memcpy(into, "xyz", 3);
  EXPECT_EQ(Bytes(a.stub().begin(), a.stub().end()), Bytes({'x', 'y', 'z'}));
  a.Reset();
  ASSERT_EQ(a.Add(whole, Hex("0102")), FragmentAssembler::Status::kDone);
  EXPECT_EQ(Bytes(a.stub().begin(), a.stub().end()), Hex("0102"));
  // Taken over, the stub leaves; the next one starts from nothing.
  EXPECT_EQ(a.TakeStub(), Hex("0102"));
  EXPECT_TRUE(a.stub().empty());
  ASSERT_EQ(a.Add(whole, Hex("03")), FragmentAssembler::Status::kDone);
  EXPECT_EQ(Bytes(a.stub().begin(), a.stub().end()), Hex("03"));
  // The limit counts the stub, not the room earlier stubs left.
  FragmentAssembler small(8);
  ASSERT_EQ(small.Add(whole, Bytes(8, 1)), FragmentAssembler::Status::kDone);
  small.Reset();
  EXPECT_EQ(small.Add(whole, Bytes(8, 2)), FragmentAssembler::Status::kDone);
  small.Reset();
  EXPECT_EQ(small.Add(whole, Bytes(9, 3)), FragmentAssembler::Status::kError);
}

TEST(PduBuilders, EmptyStubIsOneFragment) {
  const Bytes wire = BuildResponse(1, 0, {}, kDefaultMaxFrag);
  PduHeader h;
  ASSERT_TRUE(ParseHeader(wire, &h));
  EXPECT_EQ(h.frag_length, wire.size());
  EXPECT_EQ(h.flags, kPfcFirstFrag | kPfcLastFrag);
}

TEST(FragmentAssembly, RefusesOutOfOrderMixedAndOversizedFragments) {
  auto header = [](uint8_t flags, uint32_t call_id, bool le = true) {
    PduHeader h;
    h.type = kPduResponse;
    h.flags = flags;
    h.call_id = call_id;
    h.little_endian = le;
    return h;
  };
  const Bytes part(8, 0xab);
  using S = FragmentAssembler::Status;
  {
    FragmentAssembler a(100);
    EXPECT_EQ(a.Add(header(0, 1), part), S::kError);  // no first-fragment flag
  }
  {
    FragmentAssembler a(100);
    EXPECT_EQ(a.Add(header(kPfcFirstFrag, 1), part), S::kMore);
    EXPECT_EQ(a.Add(header(kPfcLastFrag, 2), part), S::kError);  // another call
  }
  {
    FragmentAssembler a(100);
    EXPECT_EQ(a.Add(header(kPfcFirstFrag, 1), part), S::kMore);
    EXPECT_EQ(a.Add(header(kPfcLastFrag, 1, false), part), S::kError);  // byte order changed
  }
  {
    FragmentAssembler a(100);
    EXPECT_EQ(a.Add(header(kPfcFirstFrag, 1), part), S::kMore);
    EXPECT_EQ(a.Add(header(kPfcFirstFrag, 1), part), S::kError);  // second first fragment
  }
  {
    FragmentAssembler a(20);
    EXPECT_EQ(a.Add(header(kPfcFirstFrag, 1), part), S::kMore);
    EXPECT_EQ(a.Add(header(0, 1), part), S::kMore);
    EXPECT_EQ(a.Add(header(kPfcLastFrag, 1), part), S::kError);  // 24 bytes > limit 20
    EXPECT_LE(a.stub().size(), 20u);
  }
}

TEST(BindPdus, BindRoundTripsThroughTheServerParser) {
  const Bytes bind = BuildBind(3, 4280, 4280, kSearchServerUuid, 1, 0);
  PduHeader h;
  ASSERT_TRUE(ParseHeader(bind, &h));
  EXPECT_EQ(h.frag_length, 72);
  BindPdu parsed;
  ASSERT_TRUE(ParseBind(bind, h, &parsed));
  ASSERT_EQ(parsed.contexts.size(), 1u);
  EXPECT_EQ(parsed.contexts[0].abstract_syntax.uuid, kSearchServerUuid);
  EXPECT_EQ(parsed.contexts[0].abstract_syntax.version, 1u);
  ASSERT_EQ(parsed.contexts[0].transfer_syntaxes.size(), 1u);
  EXPECT_EQ(parsed.contexts[0].transfer_syntaxes[0].uuid, kNdrTransferSyntax);
  // The interface UUID travels in the byte order of its fields.
  EXPECT_EQ(rpc_test::ToHex(Bytes(bind.begin() + 32, bind.begin() + 48)),
            "627a1d5e3b0c584f9a472b8e6d1c9f30");
  // Every truncation of the bind is refused rather than read past.
  for (size_t n = 16; n < bind.size(); ++n) {
    PduHeader cut = h;
    cut.frag_length = static_cast<uint16_t>(n);
    EXPECT_FALSE(ParseBind(std::span(bind).first(n), cut, &parsed)) << n;
  }
}

TEST(BindPdus, BindAckWithOddSecondaryAddressIsAlignedAndParsed) {
  BindResult accept;
  accept.transfer_syntax = {kNdrTransferSyntax, kNdrTransferSyntaxVersion};
  for (std::string_view address : {"", "1", "11000", "110001"}) {
    const Bytes ack = BuildBindAck(1, 5840, 4280, 77, address, std::span(&accept, 1));
    PduHeader h;
    ASSERT_TRUE(ParseHeader(ack, &h));
    BindAckPdu parsed;
    ASSERT_TRUE(ParseBindAck(ack, h, &parsed)) << address;
    EXPECT_EQ(parsed.max_xmit_frag, 5840);
    EXPECT_EQ(parsed.max_recv_frag, 4280);
    ASSERT_EQ(parsed.results.size(), 1u);
    EXPECT_EQ(parsed.results[0].transfer_syntax.uuid, kNdrTransferSyntax);
  }
}

TEST(RequestStubs, ServerRefusesMalformedTextArguments) {
  struct Case {
    const char* name;
    const char* hex;
  };
  const Case cases[] = {
      {"offset not zero", "03000000 01000000 02000000 4100 0000"},
      {"actual beyond maximum", "01000000 00000000 02000000 4100 0000"},
      {"empty", "00000000 00000000 00000000"},
      {"unterminated", "02000000 00000000 02000000 4100 4200"},
      {"too long", "00100100 00000000 00100100"},
      {"truncated", "03000000 00000000 03000000 4100"},
  };
  for (const Case& c : cases) {
    ProcedureArgs args;
    EXPECT_FALSE(UnmarshalRequest(kRemoteGetVoiceBuff, Hex(c.hex), true, &args)) << c.name;
  }
  ProcedureArgs args;
  EXPECT_FALSE(UnmarshalRequest(kProcedureCount, {}, true, &args));
}

// The server keeps one ProcedureArgs for a connection's requests: each request replaces every
// member, so an argument one procedure does not have is never the last request's.
TEST(RequestStubs, ReusedArgumentsKeepNothingOfTheLastRequest) {
  ProcedureArgs args;
  ProcedureArgs sent;
  sent.text = u"long reading";
  sent.shorts[0] = sent.shorts[1] = sent.shorts[2] = 7;
  sent.flag = 1;
  sent.longs[0] = sent.longs[1] = sent.longs[2] = 9;
  ASSERT_TRUE(UnmarshalRequest(kRemoteSearchRadStroke,
                               MarshalRequest(kRemoteSearchRadStroke, sent), true, &args));
  ASSERT_TRUE(UnmarshalRequest(kRemoteSearchWord, MarshalRequest(kRemoteSearchWord, sent), true,
                               &args));
  ASSERT_TRUE(UnmarshalRequest(kRemoteSearchPinYin, Hex("02000000 00000000 02000000 6100 0000 "
                                                        "05000000 06000000"),
                               true, &args));
  EXPECT_EQ(args.text, u"a");
  EXPECT_EQ(args.shorts[0], 0);
  EXPECT_EQ(args.flag, 0);
  EXPECT_EQ(args.longs[0], 5);
  EXPECT_EQ(args.longs[1], 6);
  EXPECT_EQ(args.longs[2], 0);
  // A text that ends early is cut at its first NUL, whatever the buffer held before.
  ASSERT_TRUE(UnmarshalRequest(kRemoteGetVoiceBuff,
                               Hex("03000000 00000000 03000000 6200 0000 0000"), true, &args));
  EXPECT_EQ(args.text, u"b");
}

TEST(RequestStubs, BigEndianRequestUnmarshals) {
  ProcedureArgs args;
  ASSERT_TRUE(UnmarshalRequest(kRemoteSearchPinYin,
                               Hex("00000003 00000000 00000003 0061 0062 0000 0000 "
                                   "00000005 00000003"),
                               false, &args));
  EXPECT_EQ(args.text, u"ab");
  EXPECT_EQ(args.longs[0], 5);
  EXPECT_EQ(args.longs[1], 3);
}

}  // namespace
}  // namespace search_rpc
