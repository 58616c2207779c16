// The client against peers on 127.0.0.1: a scripted fake server for the exact bytes on the wire
// and every way a server can fail, and the server library for the round trip.
#include <gtest/gtest.h>

#include <netdb.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <cstdlib>
#include <map>
#include <mutex>
#include <thread>

#include "search/rpc/connection.h"
#include "search/rpc/pdu.h"
#include "search/rpc/rpc_client.h"
#include "search/rpc/rpc_server.h"
#include "tests/rpc/fake_server.h"

namespace search_rpc {
namespace {

using rpc_test::Bytes;
using rpc_test::FakeServer;
using rpc_test::Hex;
using rpc_test::Peer;
using rpc_test::Request;
using rpc_test::ResponsePdu;
using rpc_test::ToHex;

// For exchanges that end by themselves: time-outs no loaded machine running the sanitizers
// reaches, so that only a hang would. (The binary's own time-out is five minutes.)
ClientOptions Quick() {
  ClientOptions options;
  options.connect_timeout_ms = 60000;
  options.call_timeout_ms = 60000;
  return options;
}

// For a peer that goes silent: the time-out is what ends the exchange, so it is short. Only
// exchanges that must fail use it, and a slow machine can only make them fail sooner.
ClientOptions Silent() {
  ClientOptions options;
  options.connect_timeout_ms = 1000;
  options.call_timeout_ms = 1000;
  return options;
}

const Bytes kFalseNoArray = Hex("00000000 00000000 00");

TEST(GoldenRequests, EveryProcedureMarshalsItsArgumentsInWireOrder) {
  std::mutex mutex;
  std::map<uint16_t, std::string> seen;
  FakeServer server([&](Peer& peer) {
    if (!peer.AcceptBind()) return;
    Request request;
    while (peer.ReadRequest(&request)) {
      {
        std::lock_guard<std::mutex> lock(mutex);
        seen[request.opnum] = ToHex(request.stub);
      }
      peer.Send(ResponsePdu(request.call_id, request.opnum == 0 ? Hex("00") : kFalseNoArray));
    }
  });
  SearchServerClient client(Quick());
  ASSERT_TRUE(client.BindTo("127.0.0.1", server.port()));
  TextReply text;
  ByteReply bytes;
  EXPECT_EQ(client.RemoteUnusedText(u"ab"), CallResult::kFalse);
  EXPECT_EQ(client.RemoteSearchZhuYin(u"ㄅㄚ", 0, 3, &text), CallResult::kFalse);
  EXPECT_EQ(client.RemoteSearchPinYin(u"ma3", 1, 3, &text), CallResult::kFalse);
  EXPECT_EQ(client.RemoteUnusedSearch(1, 2, 1, 5, 6, &text), CallResult::kFalse);
  EXPECT_EQ(client.RemoteSearchOrder(u"12", 1, 0, 3, &text), CallResult::kFalse);
  EXPECT_EQ(client.RemoteSearchWord(0x4e00, 7, 6, 3, &text), CallResult::kFalse);
  EXPECT_EQ(client.RemoteGetHeadBuff(0x10041, 1, &bytes), CallResult::kFalse);
  EXPECT_EQ(client.RemoteGetRecord(2, &text), CallResult::kFalse);
  EXPECT_EQ(client.RemoteGetImageBuffHeader(12, &bytes), CallResult::kFalse);
  EXPECT_EQ(client.RemoteGetImageBuff(-1, &bytes), CallResult::kFalse);
  EXPECT_EQ(client.RemoteSearchStroke(5, 1, 0, 3, &text), CallResult::kFalse);
  // A text is sent up to its first NUL, as the control's zero-filled buffers hold it.
  EXPECT_EQ(client.RemoteGetVoiceBuff(std::u16string_view(u"ma3\0\0\0", 6), &bytes),
            CallResult::kFalse);
  EXPECT_EQ(client.RemoteSearchRadStroke(0x4e00, 1, 3, 0, 0, 3, &text), CallResult::kFalse);
  EXPECT_EQ(client.RemoteGetJapanVoice(static_cast<int16_t>(0x9f8d), &text), CallResult::kFalse);
  EXPECT_EQ(client.RemoteSearchYinDu(u"イチ", 0, 3, &text), CallResult::kFalse);
  EXPECT_EQ(client.RemoteSearchXunDu(u"", 3, 3, &text), CallResult::kFalse);
  EXPECT_EQ(client.RemoteSearchWordPage(0x4e00, 0x4e01, 0, 1, 0, 3, &text), CallResult::kFalse);

  const std::map<uint16_t, std::string> golden = {
      {0, "03000000 00000000 03000000 6100 6200 0000"},
      {1, "03000000 00000000 03000000 0531 1A31 0000 0000 00000000 03000000"},
      {2, "04000000 00000000 04000000 6d00 6100 3300 0000 01000000 03000000"},
      {3, "0100 0200 01 000000 05000000 06000000"},
      {4, "03000000 00000000 03000000 3100 3200 0000 01 00 00000000 03000000"},
      {5, "004e 0000 07000000 06000000 03000000"},
      {6, "41000100 01"},
      {7, "02000000"},
      {8, "0c000000"},
      {9, "ffffffff"},
      {10, "0500 01 00 00000000 03000000"},
      {11, "04000000 00000000 04000000 6d00 6100 3300 0000"},
      {12, "004e 0100 0300 00 00 00000000 03000000"},
      {13, "8d9f"},
      {14, "03000000 00000000 03000000 a430 c130 0000 0000 00000000 03000000"},
      {15, "01000000 00000000 01000000 0000 0000 03000000 03000000"},
      {16, "004e 014e 0000 0000 01000000 00000000 03000000"},
  };
  std::lock_guard<std::mutex> lock(mutex);
  ASSERT_EQ(seen.size(), golden.size());
  for (const auto& [opnum, hex] : golden) {
    EXPECT_EQ(seen[opnum], ToHex(Hex(hex))) << "procedure " << opnum;
  }
}

// One exchange against a script that answers the first request with reply_bytes(call_id).
FakeServer::Script Answer(std::function<Bytes(uint32_t call_id)> reply_bytes) {
  return [reply_bytes](Peer& peer) {
    if (!peer.AcceptBind()) return;
    Request request;
    if (peer.ReadRequest(&request)) peer.Send(reply_bytes(request.call_id));
    Bytes ignored;
    peer.ReadPdu(&ignored);  // hold the connection until the client is done with it
  };
}

// The client sends each request from its marshalled stub and a fragment header written apart;
// on the wire that must be exactly the PDU the builder makes of the same stub, call after call.
TEST(GoldenRequests, RequestPdusAreTheBuiltOnesByteForByte) {
  std::mutex mutex;
  std::vector<Bytes> pdus;
  FakeServer server([&](Peer& peer) {
    if (!peer.AcceptBind()) return;
    Bytes pdu;
    while (peer.ReadPdu(&pdu)) {
      {
        std::lock_guard<std::mutex> lock(mutex);
        pdus.push_back(pdu);
      }
      const uint32_t call_id = pdu[12] | pdu[13] << 8 | pdu[14] << 16 | pdu[15] << 24;
      peer.Send(ResponsePdu(call_id, kFalseNoArray));
    }
  });
  SearchServerClient client(Quick());
  ASSERT_TRUE(client.BindTo("127.0.0.1", server.port()));
  TextReply text;
  const std::u16string long_text(4000, u'\u99ac');
  ASSERT_EQ(client.RemoteSearchPinYin(long_text, 6, 3, &text), CallResult::kFalse);
  ASSERT_EQ(client.RemoteGetRecord(1234567, &text), CallResult::kFalse);
  ASSERT_EQ(client.RemoteSearchXunDu(u"a", -1, 3, &text), CallResult::kFalse);
  ProcedureArgs first, second, third;
  first.text = long_text;
  first.longs[0] = 6;
  first.longs[1] = 3;
  second.longs[0] = 1234567;
  third.text = u"a";
  third.longs[0] = -1;
  third.longs[1] = 3;
  std::lock_guard<std::mutex> lock(mutex);
  ASSERT_EQ(pdus.size(), 3u);
  // The bind took call id 1.
  EXPECT_EQ(pdus[0], BuildRequest(2, 0, kRemoteSearchPinYin,
                                  MarshalRequest(kRemoteSearchPinYin, first), kDefaultMaxFrag));
  EXPECT_EQ(pdus[1], BuildRequest(3, 0, kRemoteGetRecord, MarshalRequest(kRemoteGetRecord, second),
                                  kDefaultMaxFrag));
  // Field by field: 5.0 request, first and last fragment, little-endian, 28 bytes, call 3,
  // allocation hint 4, context 0, procedure 7, record 1234567.
  EXPECT_EQ(ToHex(pdus[1]), "0500000310000000" "1c000000" "03000000" "04000000" "00000700"
                            "87d61200");
  EXPECT_EQ(pdus[2], BuildRequest(4, 0, kRemoteSearchXunDu,
                                  MarshalRequest(kRemoteSearchXunDu, third), kDefaultMaxFrag));
}

struct ScriptCase {
  const char* name;
  FakeServer::Script script;
  CallResult expected;
  ClientOptions options = Quick();
};

TEST(FailureModes, EachBecomesFalseOrAnErrorWithoutHanging) {
  const Bytes image(300 * 1024, 0x5a);
  const ScriptCase cases[] = {
      {"false reply", Answer([](uint32_t id) { return ResponsePdu(id, kFalseNoArray); }),
       CallResult::kFalse},
      {"null referent on true",
       Answer([](uint32_t id) { return ResponsePdu(id, Hex("00000000 00000000 01")); }),
       CallResult::kError},
      {"count differs from conformance",
       Answer([](uint32_t id) {
         return ResponsePdu(id, Hex("00000200 02000000 4142 0000 03000000 01"));
       }),
       CallResult::kError},
      {"big-endian reply",
       Answer([](uint32_t id) {
         return ResponsePdu(id, Hex("00020000 00000002 0041 0000 00000002 01"), true);
       }),
       CallResult::kTrue},
      {"fault PDU",
       Answer([](uint32_t id) { return BuildFault(id, 0, kNcaOpRangeError); }),
       CallResult::kError},
      {"reply to another call",
       Answer([](uint32_t id) {
         return ResponsePdu(id + 1, Hex("00020000 00000002 4142 0000 00000002 01"), true);
       }),
       CallResult::kError},
      {"middle fragment without a first",
       Answer([](uint32_t id) { return ResponsePdu(id, kFalseNoArray, false, 0x02); }),
       CallResult::kError},
      {"bind_nak",
       [](Peer& peer) {
         Bytes bind;
         if (peer.ReadPdu(&bind)) peer.Send(BuildBindNak(bind[12], kNakReasonNotSpecified));
       },
       CallResult::kError},
      {"bind rejected",
       [](Peer& peer) {
         Bytes bind;
         if (!peer.ReadPdu(&bind)) return;
         BindResult reject;
         reject.result = kBindResultProviderRejection;
         reject.reason = kReasonAbstractSyntaxNotSupported;
         peer.Send(BuildBindAck(bind[12], 4280, 4280, 1, "", std::span(&reject, 1)));
       },
       CallResult::kError},
      {"garbage instead of bind_ack",
       [](Peer& peer) {
         Bytes bind;
         if (peer.ReadPdu(&bind)) peer.Send(Hex("485454502f312e3120323030204f4b0d0a0d0a"));
       },
       CallResult::kError},
      {"accept then silence", [](Peer& peer) { Bytes b; peer.ReadPdu(&b); peer.ReadPdu(&b); },
       CallResult::kError, Silent()},
      {"bound then silence",
       [](Peer& peer) {
         if (!peer.AcceptBind()) return;
         Bytes b;
         peer.ReadPdu(&b);
         peer.ReadPdu(&b);
       },
       CallResult::kError, Silent()},
      {"close before the reply",
       [](Peer& peer) {
         Request request;
         if (peer.AcceptBind()) peer.ReadRequest(&request);
       },
       CallResult::kError},
      {"reset in mid-reply",
       [&image](Peer& peer) {
         Request request;
         if (!peer.AcceptBind() || !peer.ReadRequest(&request)) return;
         Bytes stub = Hex("00000200");
         stub.insert(stub.end(), image.begin(), image.begin() + 1000);
         Bytes wire = rpc_test::FragmentedResponse(request.call_id, stub, 4096, false);
         wire.resize(wire.size() / 2);
         peer.Send(wire);
         peer.Reset();
       },
       CallResult::kError},
  };
  for (const ScriptCase& c : cases) {
    FakeServer server(c.script);
    SearchServerClient client(c.options);
    ASSERT_TRUE(client.BindTo("127.0.0.1", server.port()));
    TextReply reply;
    const auto started = Clock::now();
    EXPECT_EQ(client.RemoteGetRecord(2, &reply), c.expected) << c.name << ": " << client.last_error();
    // Bounded by the time-outs: never a hang, whatever the peer does.
    EXPECT_LT(Clock::now() - started,
              std::chrono::milliseconds(c.options.connect_timeout_ms + c.options.call_timeout_ms) +
                  std::chrono::seconds(3))
        << c.name;
    if (c.expected == CallResult::kError) {
      EXPECT_FALSE(reply.present) << c.name;
      EXPECT_FALSE(client.last_error().empty()) << c.name;
    }
    if (c.expected == CallResult::kTrue) {
      EXPECT_EQ(std::u16string(reply.units.begin(), reply.units.end()), std::u16string(u"A\0", 2))
          << c.name;
    }
  }
}

TEST(FailureModes, MultiFragmentImageInBothByteOrders) {
  Bytes image(300 * 1024);
  for (size_t i = 0; i < image.size(); ++i) image[i] = static_cast<uint8_t>(i * 31 + i / 251);
  for (bool big_endian : {false, true}) {
    FakeServer server(Answer([&](uint32_t id) {
      Bytes stub = big_endian ? Hex("00020000 0004b000") : Hex("00000200 00b00400");
      stub.insert(stub.end(), image.begin(), image.end());
      const Bytes tail = big_endian ? Hex("0004b000 01") : Hex("00b00400 01");
      stub.insert(stub.end(), tail.begin(), tail.end());
      return rpc_test::FragmentedResponse(id, stub, 4256, big_endian);
    }));
    SearchServerClient client(Quick());
    ASSERT_TRUE(client.BindTo("127.0.0.1", server.port()));
    ByteReply reply;
    ASSERT_EQ(client.RemoteGetImageBuff(1, &reply), CallResult::kTrue) << client.last_error();
    EXPECT_EQ(reply.bytes, image);
  }
}

TEST(FailureModes, ByteReplyWhoseHeadIsSplitAcrossFragments) {
  // Eleven bytes, so the count after them needs a byte of padding; fragments so small that the
  // referent and the conformance arrive in pieces.
  const Bytes image = Hex("0102030405060708090a0b");
  Bytes stub = Hex("00000200 0b000000");
  stub.insert(stub.end(), image.begin(), image.end());
  const Bytes tail = Hex("00 0b000000 01");
  stub.insert(stub.end(), tail.begin(), tail.end());
  for (size_t chunk : {1, 3, 5, 8, 9}) {
    FakeServer server(Answer([&](uint32_t id) { return rpc_test::FragmentedResponse(id, stub, chunk, false); }));
    SearchServerClient client(Quick());
    ASSERT_TRUE(client.BindTo("127.0.0.1", server.port()));
    ByteReply reply;
    ASSERT_EQ(client.RemoteGetImageBuff(1, &reply), CallResult::kTrue) << chunk << client.last_error();
    EXPECT_EQ(reply.bytes, image) << chunk;
  }
}

TEST(FailureModes, DiscPromptsOfFalseImageReplies) {
  auto prompt_bytes = [](std::u16string_view text, bool with_nul) {
    Bytes b;
    for (char16_t c : text) {
      b.push_back(static_cast<uint8_t>(c));
      b.push_back(static_cast<uint8_t>(c >> 8));
    }
    if (with_nul) b.insert(b.end(), {0, 0});
    return b;
  };
  struct Case {
    const char* name;
    Bytes bytes;
    bool present;
    int code;
  };
  Bytes trailing = prompt_bytes(kDiscPrompt2, true);
  trailing.insert(trailing.end(), {0x41, 0x00});
  Bytes cut = prompt_bytes(kDiscPrompt1, false);
  cut.resize(cut.size() - 2);
  Bytes odd = prompt_bytes(kDiscPrompt1, false);
  odd.push_back(0x00);
  const Case cases[] = {
      {"disc 1", prompt_bytes(kDiscPrompt1, true), true, -1},
      {"disc 2", prompt_bytes(kDiscPrompt2, true), true, -2},
      {"disc 2 filling the reply, no NUL", prompt_bytes(kDiscPrompt2, false), true, -2},
      {"text after the NUL is not read", trailing, true, -2},
      {"odd byte after the text", odd, true, -1},
      {"prompt cut short", cut, true, -3},
      {"other text", prompt_bytes(u"磁碟錯誤", true), true, -3},
      {"no text", Bytes(), false, -3},
  };
  for (const Case& c : cases) {
    ByteReply reply;
    reply.present = c.present;
    reply.bytes = c.bytes;
    EXPECT_EQ(DiscPromptCode(reply), c.code) << c.name;
  }

  // And through the wire: a FALSE reply carrying the prompt arrives intact.
  FakeServer server(Answer([&](uint32_t id) {
    ByteReply prompt{true, prompt_bytes(kDiscPrompt2, true)};
    return ResponsePdu(id, MarshalByteReply(false, prompt));
  }));
  SearchServerClient client(Quick());
  ASSERT_TRUE(client.BindTo("127.0.0.1", server.port()));
  ByteReply reply;
  ASSERT_EQ(client.RemoteGetImageBuff(7, &reply), CallResult::kFalse);
  EXPECT_EQ(DiscPromptCode(reply), -2);
}

TEST(Binding, ServerAddressIsCutThenCheckedAsAPlainHost) {
  struct Case {
    std::string server_ip;
    bool ok;
    std::string host;
  };
  const Case cases[] = {
      {"127.0.0.1", true, "127.0.0.1"},
      {"dict-server.example", true, "dict-server.example"},
      {"abcdefghij0123456789[evil]", true, "abcdefghij0123456789"},
      {"abcdefghij012345678[", false, ""},
      {"", false, ""},
      {"host[11001]", false, ""},
      {"uuid@host", false, ""},
      {"host:11001", false, ""},
      {"ncacn_np:host", false, ""},
      {"host/pipe", false, ""},
      {"\\\\host", false, ""},
      {"two words", false, ""},
      {"tab\there", false, ""},
      {std::string("nul\0x", 5), false, ""},
  };
  unsetenv(kPortEnvironmentVariable);
  for (const Case& c : cases) {
    SearchServerClient client(Quick());
    EXPECT_EQ(client.Bind(c.server_ip), c.ok) << c.server_ip;
    EXPECT_EQ(client.IsBound(), c.ok) << c.server_ip;
    if (c.ok) {
      EXPECT_EQ(client.host(), c.host);
      EXPECT_EQ(client.port(), kSearchServerPort);
    }
  }
}

TEST(Binding, PortComesFromTheEnvironment) {
  SearchServerClient client(Quick());
  setenv(kPortEnvironmentVariable, "12345", 1);
  EXPECT_TRUE(client.Bind("127.0.0.1"));
  EXPECT_EQ(client.port(), 12345);
  for (const char* bad : {"0", "65536", "12x", "-1", ""}) {
    setenv(kPortEnvironmentVariable, bad, 1);
    EXPECT_FALSE(client.Bind("127.0.0.1")) << bad;
    EXPECT_FALSE(client.IsBound());
  }
  unsetenv(kPortEnvironmentVariable);
}

TEST(Binding, CallsWithoutABindingFail) {
  SearchServerClient client(Quick());
  TextReply reply;
  EXPECT_EQ(client.RemoteGetRecord(2, &reply), CallResult::kError);
  EXPECT_FALSE(client.ProbeServer());
}

TEST(Binding, UnbindClosesTheConnection) {
  std::atomic<bool> closed{false};
  FakeServer server([&](Peer& peer) {
    if (!peer.AcceptBind()) return;
    Request request;
    if (!peer.ReadRequest(&request)) return;
    peer.Send(ResponsePdu(request.call_id, kFalseNoArray));
    Bytes pdu;
    closed = !peer.ReadPdu(&pdu);  // the client's close ends the read at once
  });
  SearchServerClient client(Quick());
  ASSERT_TRUE(client.BindTo("127.0.0.1", server.port()));
  TextReply reply;
  ASSERT_EQ(client.RemoteGetRecord(2, &reply), CallResult::kFalse);
  client.Unbind();
  for (const auto until = Clock::now() + std::chrono::seconds(120);
       !closed && Clock::now() < until;) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_TRUE(closed);
  EXPECT_EQ(client.RemoteGetRecord(2, &reply), CallResult::kError);
  EXPECT_EQ(server.connections(), 1);
}

TEST(Binding, AKeptConnectionFoundClosedIsReplacedOnlyBeforeAnyReply) {
  std::atomic<int> accepted{0};
  FakeServer server([&](Peer& peer) {
    if (!peer.AcceptBind()) return;
    const int connection = ++accepted;
    Request request;
    if (!peer.ReadRequest(&request)) return;
    peer.Send(ResponsePdu(request.call_id, kFalseNoArray));
    if (!peer.ReadRequest(&request)) return;
    // The first connection closes at the next request without a word; the second sends a
    // piece of a reply first.
    if (connection == 2) {
      Bytes piece = ResponsePdu(request.call_id, kFalseNoArray);
      piece.resize(10);
      peer.Send(piece);
    }
  });
  SearchServerClient client(Quick());
  ASSERT_TRUE(client.BindTo("127.0.0.1", server.port()));
  TextReply reply;
  EXPECT_EQ(client.RemoteGetRecord(1, &reply), CallResult::kFalse);
  EXPECT_EQ(client.RemoteGetRecord(2, &reply), CallResult::kFalse) << "sent again on a new connection";
  EXPECT_EQ(accepted.load(), 2);
  EXPECT_EQ(client.RemoteGetRecord(3, &reply), CallResult::kError) << "a reply had begun: not sent again";
  EXPECT_EQ(accepted.load(), 2);
}

// Stands in for a silent name server: answers only once the test lets it, so a lookup still
// hangs when its caller's time-out comes, however slowly the machine runs.
struct SilentNameServer {
  std::mutex mutex;
  std::condition_variable changed;
  bool answering = false;
  int asked = 0, answered = 0;
};
SilentNameServer g_name_server;

int SilentResolver(const char* node, const char* service, const addrinfo* hints, addrinfo** res) {
  {
    std::unique_lock<std::mutex> lock(g_name_server.mutex);
    ++g_name_server.asked;
    g_name_server.changed.wait(lock, [] { return g_name_server.answering; });
  }
  const int rc = getaddrinfo(node, service, hints, res);
  std::lock_guard<std::mutex> lock(g_name_server.mutex);
  ++g_name_server.answered;
  return rc;
}

std::atomic<int> g_resolver_calls{0};
int CountingResolver(const char* node, const char* service, const addrinfo* hints, addrinfo** res) {
  ++g_resolver_calls;
  return getaddrinfo(node, service, hints, res);
}

TEST(Binding, NameLookupIsBoundedByTheConnectTimeOut) {
  g_resolver_calls = 0;
  {
    std::lock_guard<std::mutex> lock(g_name_server.mutex);
    g_name_server.answering = false;
    g_name_server.asked = g_name_server.answered = 0;
  }
  FakeServer server(Answer([](uint32_t id) { return ResponsePdu(id, kFalseNoArray); }));
  // Numeric addresses never reach the resolver; names do.
  const Resolver original = SetResolverForTesting(&CountingResolver);
  {
    SearchServerClient numeric(Quick());
    ASSERT_TRUE(numeric.BindTo("127.0.0.1", server.port()));
    EXPECT_TRUE(numeric.ProbeServer()) << numeric.last_error();
    EXPECT_EQ(g_resolver_calls.load(), 0);
  }
  {
    SearchServerClient named(Quick());
    ASSERT_TRUE(named.BindTo("localhost", server.port()));
    EXPECT_TRUE(named.ProbeServer()) << named.last_error();
    EXPECT_EQ(g_resolver_calls.load(), 1);
  }

  // A resolver that has not answered when the connect time-out comes: the call gives up at
  // the time-out, its lookup still hanging.
  SetResolverForTesting(&SilentResolver);
  ClientOptions options = Quick();
  options.connect_timeout_ms = 200;
  SearchServerClient client(options);
  ASSERT_TRUE(client.BindTo("localhost", server.port()));
  EXPECT_FALSE(client.ProbeServer());
  EXPECT_NE(client.last_error().find("timed out"), std::string::npos) << client.last_error();
  {
    std::lock_guard<std::mutex> lock(g_name_server.mutex);
    EXPECT_EQ(g_name_server.answered, 0) << "the call waited for the name server";
  }
  // Lookups left hanging are bounded: a few more give up at once rather than pile up.
  for (int i = 0; i < 6; ++i) EXPECT_FALSE(client.ProbeServer());
  EXPECT_LE(PendingLookupsForTesting(), 4);
  SetResolverForTesting(original);
  int asked = 0;
  {
    std::lock_guard<std::mutex> lock(g_name_server.mutex);
    asked = g_name_server.asked;
    EXPECT_EQ(g_name_server.answered, 0);
    g_name_server.answering = true;
    g_name_server.changed.notify_all();
  }
  // The abandoned lookups finish on their own and free what they found.
  const auto limit = Clock::now() + std::chrono::seconds(120);
  while (PendingLookupsForTesting() > 0 && Clock::now() < limit) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_EQ(PendingLookupsForTesting(), 0);
  {
    std::lock_guard<std::mutex> lock(g_name_server.mutex);
    EXPECT_EQ(g_name_server.answered, asked);
  }
  // The client whose lookups hung connects as before once names are answered; its connect
  // time-out is still the short one, so a loaded machine may need a few tries.
  bool probed = false;
  for (const auto until = Clock::now() + std::chrono::seconds(120);
       !probed && Clock::now() < until;) {
    probed = client.ProbeServer();
  }
  EXPECT_TRUE(probed) << client.last_error();
}

TEST(Binding, ProbeSucceedsOnFalseAndFailsOnRefusal) {
  FakeServer server(Answer([](uint32_t id) { return ResponsePdu(id, kFalseNoArray); }));
  SearchServerClient client(Quick());
  ASSERT_TRUE(client.BindTo("127.0.0.1", server.port()));
  EXPECT_TRUE(client.ProbeServer());

  // A port nobody listens on: taken from a server that has gone away.
  uint16_t dead_port;
  {
    FakeServer gone([](Peer&) {});
    dead_port = gone.port();
  }
  SearchServerClient refused(Quick());
  ASSERT_TRUE(refused.BindTo("127.0.0.1", dead_port));
  EXPECT_FALSE(refused.ProbeServer());
}

// The server side: a handler that echoes its arguments, so every procedure's unmarshalling and
// dispatch is checked against what the client sent.
// A deadline made with its clock reading lends that reading to the first wait only: a PDU
// whose header came late gets only what is left of the deadline for the rest, not all of it
// again from the moment the deadline was made.
// PDUs whose bytes arrive a few at a time, headers split anywhere and one PDU's end sharing a
// receive with the next one's start, are read whole and in order, small and large alike.
TEST(ConnectionStream, PdusArrivingInDribblesAreReadWholeAndInOrder) {
  int fds[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0);
  std::vector<std::vector<uint8_t>> pdus;
  std::vector<uint8_t> all;
  uint32_t call_id = 1;
  for (size_t size : {size_t{0}, size_t{3}, size_t{300}, size_t{20000}, size_t{5}}) {
    std::vector<uint8_t> stub(size);
    for (size_t i = 0; i < size; ++i) stub[i] = static_cast<uint8_t>(i * 7 + size);
    pdus.push_back(BuildRequest(call_id++, 0, 2, stub, kDefaultMaxFrag));
    all.insert(all.end(), pdus.back().begin(), pdus.back().end());
  }
  std::thread writer([&] {
    const size_t steps[] = {1, 2, 5, 13, 16, 24, 7, 300, 4000};
    size_t at = 0;
    for (size_t k = 0; at < all.size(); ++k) {
      const size_t n = std::min(steps[k % std::size(steps)], all.size() - at);
      if (send(fds[1], all.data() + at, n, MSG_NOSIGNAL) != static_cast<ssize_t>(n)) return;
      at += n;
      std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
  });
  Connection conn(fds[0]);
  std::vector<uint8_t> pdu;
  PduHeader header;
  std::string error;
  for (size_t i = 0; i < pdus.size(); ++i) {
    if (!conn.ReadPdu(Clock::now() + std::chrono::seconds(10), &pdu, &header, &error)) {
      ADD_FAILURE() << i << ": " << error;
      break;
    }
    EXPECT_EQ(pdu, pdus[i]) << i;
  }
  EXPECT_FALSE(conn.HasUnreadBytes());
  shutdown(fds[0], SHUT_RDWR);  // a writer still sending after a failure stops
  writer.join();
  close(fds[1]);
}

// Parts go out in order and whole, whether joined into one buffer (small) or gathered (large).
TEST(ConnectionStream, SentPartsArriveAsTheirConcatenation) {
  int fds[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0);
  Connection conn(fds[0]);
  auto bytes = [](size_t n, uint8_t seed) {
    std::vector<uint8_t> v(n);
    for (size_t i = 0; i < n; ++i) v[i] = static_cast<uint8_t>(seed + i);
    return v;
  };
  const std::vector<std::vector<std::vector<uint8_t>>> cases = {
      {bytes(2, 1), {}, bytes(3, 9)},
      {bytes(4096, 3)},
      {bytes(2000, 5), bytes(2096, 6)},           // exactly the joined limit
      {bytes(2000, 7), bytes(2097, 8), bytes(1, 9)},  // just past it: gathered
      {bytes(100000, 11), bytes(24, 12)},
  };
  for (size_t c = 0; c < cases.size(); ++c) {
    std::vector<std::span<const uint8_t>> parts;
    std::vector<uint8_t> expected;
    for (const auto& p : cases[c]) {
      parts.emplace_back(p);
      expected.insert(expected.end(), p.begin(), p.end());
    }
    std::vector<uint8_t> got(expected.size());
    std::thread reader([&] {
      size_t at = 0;
      while (at < got.size()) {
        const ssize_t r = recv(fds[1], got.data() + at, got.size() - at, 0);
        if (r <= 0) break;
        at += static_cast<size_t>(r);
      }
    });
    std::string error;
    EXPECT_TRUE(conn.SendGather(parts, Clock::now() + std::chrono::seconds(10), &error))
        << c << ": " << error;
    reader.join();
    EXPECT_EQ(got, expected) << c;
  }
  close(fds[1]);
}

// The receive time-out the kernel was last given for the socket.
Clock::duration ArmedReceiveTimeOut(int fd) {
  timeval tv{};
  socklen_t len = sizeof tv;
  if (getsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, &len) != 0) return Clock::duration::max();
  return std::chrono::seconds(tv.tv_sec) + std::chrono::microseconds(tv.tv_usec);
}

TEST(ConnectionDeadlines, TheRestOfAPduGetsWhatIsLeftAfterALateHeader) {
  const Bytes header_bytes = Hex("05000203 10000000 2000 0000 07000000");  // 32 bytes; 16 follow
  constexpr auto kLate = std::chrono::milliseconds(700);
  constexpr auto kWhole = std::chrono::milliseconds(1000);
  // A header that comes late: the read still ends at the deadline, not before it.
  {
    int fds[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds), 0);
    Connection reader(fds[0]);
    std::vector<uint8_t> pdu;
    PduHeader header;
    std::string error;
    const auto start = Clock::now();
    const Deadline deadline = Deadline::After(kWhole);
    std::thread late([&] {
      std::this_thread::sleep_for(kLate);
      (void)!write(fds[1], header_bytes.data(), header_bytes.size());
    });
    EXPECT_FALSE(reader.ReadPdu(deadline, &pdu, &header, &error));
    const auto took = Clock::now() - start;
    late.join();
    EXPECT_EQ(error, "receive timed out");
    EXPECT_GE(took, kWhole);
    close(fds[1]);
  }
  // What the rest of the PDU is given shows in the time-out armed for it (the kernel's clock,
  // not this test's, would end that wait): at most what was left after the header, never the
  // whole deadline again. The deadline is one no machine reaches; its header comes kLate after
  // its reading, and the peer's close ends the wait for the rest.
  {
    int fds[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds), 0);
    Connection reader(fds[0]);
    std::vector<uint8_t> pdu;
    PduHeader header;
    std::string error;
    constexpr auto kLong = std::chrono::seconds(120);
    const Deadline deadline = Deadline::After(kLong);
    std::this_thread::sleep_for(kLate);
    ASSERT_EQ(write(fds[1], header_bytes.data(), header_bytes.size()),
              static_cast<ssize_t>(header_bytes.size()));
    shutdown(fds[1], SHUT_WR);
    EXPECT_FALSE(reader.ReadPdu(deadline, &pdu, &header, &error));
    EXPECT_EQ(error, "connection closed by peer");
    EXPECT_LE(ArmedReceiveTimeOut(fds[0]), kLong - kLate + std::chrono::microseconds(1));
    close(fds[1]);
  }
}

class EchoHandler : public SearchServerHandler {
 public:
  static bool Echo(const std::u16string& what, TextReply* reply) {
    reply->present = true;
    reply->units.assign(what.begin(), what.end());
    reply->units.push_back(u'\0');
    return true;
  }
  static std::u16string N(long v) {
    const std::string s = std::to_string(v);
    return std::u16string(s.begin(), s.end());
  }
  bool RemoteUnusedText(const std::u16string& text) override { return text == u"yes"; }
  bool RemoteSearchZhuYin(const std::u16string& r, int32_t s, int32_t l, TextReply* t) override {
    return Echo(u"1:" + r + u"," + N(s) + u"," + N(l), t);
  }
  bool RemoteSearchPinYin(const std::u16string& r, int32_t s, int32_t l, TextReply* t) override {
    return Echo(u"2:" + r + u"," + N(s) + u"," + N(l), t);
  }
  bool RemoteUnusedSearch(int16_t a, int16_t b, uint8_t f, int32_t s, int32_t l,
                          TextReply* t) override {
    return Echo(u"3:" + N(a) + u"," + N(b) + u"," + N(f) + u"," + N(s) + u"," + N(l), t);
  }
  bool RemoteSearchOrder(const std::u16string& o, uint8_t f, int32_t s, int32_t l,
                         TextReply* t) override {
    return Echo(u"4:" + o + u"," + N(f) + u"," + N(s) + u"," + N(l), t);
  }
  bool RemoteSearchWord(int16_t w, int32_t x, int32_t s, int32_t l, TextReply* t) override {
    return Echo(u"5:" + N(w) + u"," + N(x) + u"," + N(s) + u"," + N(l), t);
  }
  bool RemoteGetHeadBuff(int32_t row, uint8_t f, ByteReply* b) override {
    b->present = true;
    b->bytes = {static_cast<uint8_t>(row), f};
    return true;
  }
  bool RemoteGetRecord(int32_t row, TextReply* t) override {
    if (row == 2) return false;  // a database without record 2
    return Echo(u"7:" + N(row), t);
  }
  bool RemoteGetImageBuffHeader(int32_t index, ByteReply* b) override {
    b->present = true;
    b->bytes.assign(static_cast<size_t>(index), 0xee);
    return true;
  }
  // The page the server answers procedure 9 with.
  static ByteReply Image(int32_t index) {
    ByteReply b{true, Bytes(static_cast<size_t>(index))};
    for (size_t i = 0; i < b.bytes.size(); ++i) b.bytes[i] = static_cast<uint8_t>(i % 253);
    return b;
  }
  bool RemoteGetImageBuff(int32_t index, ByteReply* b) override {
    *b = Image(index);
    return true;
  }
  bool RemoteSearchStroke(int16_t n, uint8_t f, int32_t s, int32_t l, TextReply* t) override {
    return Echo(u"10:" + N(n) + u"," + N(f) + u"," + N(s) + u"," + N(l), t);
  }
  bool RemoteGetVoiceBuff(const std::u16string& r, ByteReply* b) override {
    b->present = true;
    b->bytes.assign(r.begin(), r.end());
    return true;
  }
  bool RemoteSearchRadStroke(int16_t r, int16_t a, int16_t e, uint8_t f, int32_t s, int32_t l,
                             TextReply* t) override {
    return Echo(u"12:" + N(r) + u"," + N(a) + u"," + N(e) + u"," + N(f) + u"," + N(s) + u"," +
                    N(l),
                t);
  }
  bool RemoteGetJapanVoice(int16_t w, TextReply* t) override { return Echo(u"13:" + N(w), t); }
  bool RemoteSearchYinDu(const std::u16string& r, int32_t s, int32_t l, TextReply* t) override {
    return Echo(u"14:" + r + u"," + N(s) + u"," + N(l), t);
  }
  bool RemoteSearchXunDu(const std::u16string& r, int32_t s, int32_t l, TextReply* t) override {
    return Echo(u"15:" + r + u"," + N(s) + u"," + N(l), t);
  }
  bool RemoteSearchWordPage(int16_t a, int16_t b, int16_t c, int32_t x, int32_t s, int32_t l,
                            TextReply* t) override {
    return Echo(u"16:" + N(a) + u"," + N(b) + u"," + N(c) + u"," + N(x) + u"," + N(s) + u"," +
                    N(l),
                t);
  }
};

std::u16string Text(const TextReply& r) {
  return r.units.empty() ? std::u16string() : std::u16string(r.units.begin(), r.units.end() - 1);
}

class ServerRoundTrip : public ::testing::Test {
 protected:
  void StartServer(ServerOptions options = {}, uint16_t port = 0) {
    server_ = std::make_unique<RpcServer>(&handler_, options);
    std::string error;
    ASSERT_TRUE(server_->Listen("127.0.0.1", port, &error)) << error;
    server_->Start();
  }
  EchoHandler handler_;
  std::unique_ptr<RpcServer> server_;
};

TEST_F(ServerRoundTrip, EveryProcedureArrivesWithItsArguments) {
  StartServer();
  SearchServerClient c(Quick());
  ASSERT_TRUE(c.BindTo("127.0.0.1", server_->port()));
  TextReply t;
  ByteReply b;
  EXPECT_EQ(c.RemoteUnusedText(u"yes"), CallResult::kTrue);
  EXPECT_EQ(c.RemoteUnusedText(u"no"), CallResult::kFalse);
  struct Case {
    std::function<CallResult()> call;
    std::u16string echo;
  };
  const Case cases[] = {
      {[&] { return c.RemoteSearchZhuYin(u"ㄅㄚˋ", 0, 3, &t); }, u"1:ㄅㄚˋ,0,3"},
      {[&] { return c.RemoteSearchPinYin(u"ma3", 6, 3, &t); }, u"2:ma3,6,3"},
      {[&] { return c.RemoteUnusedSearch(-1, 2, 255, 7, 8, &t); }, u"3:-1,2,255,7,8"},
      {[&] { return c.RemoteSearchOrder(u"hspnz", 1, 3, 3, &t); }, u"4:hspnz,1,3,3"},
      {[&] { return c.RemoteSearchWord(0x4e00, -1, 6, 3, &t); }, u"5:19968,-1,6,3"},
      {[&] { return c.RemoteGetRecord(1234567, &t); }, u"7:1234567"},
      {[&] { return c.RemoteSearchStroke(17, 0, 0, 3, &t); }, u"10:17,0,0,3"},
      {[&] { return c.RemoteSearchRadStroke(0x6c34, 1, 4, 1, 3, 3, &t); }, u"12:27700,1,4,1,3,3"},
      {[&] { return c.RemoteGetJapanVoice(static_cast<int16_t>(0x9f8d), &t); }, u"13:-24691"},
      {[&] { return c.RemoteSearchYinDu(u"イチ", 0, 3, &t); }, u"14:イチ,0,3"},
      {[&] { return c.RemoteSearchXunDu(u"", 0, 3, &t); }, u"15:,0,3"},
      {[&] { return c.RemoteSearchWordPage(1, 2, 3, 4, 5, 6, &t); }, u"16:1,2,3,4,5,6"},
  };
  for (const Case& k : cases) {
    ASSERT_EQ(k.call(), CallResult::kTrue) << c.last_error();
    EXPECT_EQ(Text(t), k.echo);
  }
  EXPECT_EQ(c.RemoteGetRecord(2, &t), CallResult::kFalse);
  EXPECT_TRUE(c.ProbeServer());  // FALSE for record 2 still counts as an answer
  ASSERT_EQ(c.RemoteGetHeadBuff(0x41, 1, &b), CallResult::kTrue);
  EXPECT_EQ(b.bytes, Hex("4101"));
  ASSERT_EQ(c.RemoteGetVoiceBuff(u"ma3", &b), CallResult::kTrue);
  EXPECT_EQ(b.bytes, Hex("6d6133"));
  ASSERT_EQ(c.RemoteGetImageBuffHeader(5, &b), CallResult::kTrue);
  EXPECT_EQ(b.bytes.size(), 5u);
}

// Client and server keep their buffers from call to call; what one call put there must never
// reach the next, whether the next is shorter, carries no array or fails.
TEST_F(ServerRoundTrip, NothingOfOneCallReachesTheNext) {
  const std::u16string long_reading(300, u'\u99ac');
  StartServer();
  SearchServerClient c(Quick());
  ASSERT_TRUE(c.BindTo("127.0.0.1", server_->port()));
  TextReply t;
  ByteReply b;
  ASSERT_EQ(c.RemoteSearchPinYin(long_reading, 1, 2, &t), CallResult::kTrue) << c.last_error();
  EXPECT_EQ(Text(t), u"2:" + long_reading + u",1,2");
  ASSERT_EQ(c.RemoteSearchPinYin(u"a", 3, 4, &t), CallResult::kTrue) << c.last_error();
  EXPECT_EQ(Text(t), u"2:a,3,4");
  EXPECT_EQ(t.units.size(), 8u);
  // The handler answers FALSE without touching the reply: no array goes back.
  ASSERT_EQ(c.RemoteGetRecord(2, &t), CallResult::kFalse);
  EXPECT_FALSE(t.present);
  EXPECT_TRUE(t.units.empty());
  ASSERT_EQ(c.RemoteGetImageBuffHeader(70000, &b), CallResult::kTrue);
  ASSERT_EQ(c.RemoteGetImageBuffHeader(3, &b), CallResult::kTrue);
  EXPECT_EQ(b.bytes, Hex("eeeeee"));
  // A page read into the memory of the last one (the reply's own, taken as room) is the new
  // page alone, whether shorter, as long or longer.
  for (int32_t index : {60000, 70000, 1000, 70001}) {
    ASSERT_EQ(c.RemoteGetImageBuff(index, &b), CallResult::kTrue) << index;
    EXPECT_EQ(b.bytes, EchoHandler::Image(index).bytes) << index;
  }
  // After an error the reply is empty, and the next call is whole again.
  ASSERT_EQ(c.RemoteSearchPinYin(long_reading, 0, 0, &t), CallResult::kTrue);
  server_.reset();
  EXPECT_EQ(c.RemoteSearchPinYin(u"b", 0, 0, &t), CallResult::kError);
  EXPECT_FALSE(t.present);
  EXPECT_TRUE(t.units.empty());
}

// The server sends a reply as fragment headers written apart from the stub's pieces; on the
// wire that must be exactly what the builder makes of the marshalled reply, fragments and all.
TEST_F(ServerRoundTrip, ResponsePdusAreTheBuiltOnesByteForByte) {
  StartServer();
  std::string error;
  const auto deadline = [] { return Clock::now() + std::chrono::seconds(60); };
  auto conn = Connection::Open("127.0.0.1", server_->port(), deadline(), &error);
  ASSERT_TRUE(conn) << error;
  Bytes pdu;
  PduHeader h;
  ASSERT_TRUE(conn->SendAll(BuildBind(1, kMinMaxFrag, kMinMaxFrag, kSearchServerUuid, 1, 0),
                            deadline(), &error));
  ASSERT_TRUE(conn->ReadPdu(deadline(), &pdu, &h, &error)) << error;
  // Everything that comes back for one request, fragment after fragment.
  auto reply = [&](uint32_t call_id, uint16_t opnum, const ProcedureArgs& args) {
    Bytes all;
    if (!conn->SendAll(BuildRequest(call_id, 0, opnum, MarshalRequest(opnum, args), kMinMaxFrag),
                       deadline(), &error)) {
      return all;
    }
    do {
      if (!conn->ReadPdu(deadline(), &pdu, &h, &error)) break;
      all.insert(all.end(), pdu.begin(), pdu.end());
    } while (!(h.flags & kPfcLastFrag));
    return all;
  };
  ProcedureArgs args;
  args.longs[0] = 5000;  // an image of 5000 bytes: four fragments
  EXPECT_EQ(reply(2, kRemoteGetImageBuff, args),
            BuildResponse(2, 0, MarshalByteReply(true, handler_.Image(5000)), kMinMaxFrag));
  args.longs[0] = 2;  // FALSE, no array
  EXPECT_EQ(reply(3, kRemoteGetRecord, args), BuildResponse(3, 0, Hex("00000000 00000000 00"),
                                                            kMinMaxFrag));
  args.longs[0] = 77;
  TextReply text;
  EchoHandler::Echo(u"7:77", &text);
  EXPECT_EQ(reply(4, kRemoteGetRecord, args),
            BuildResponse(4, 0, MarshalTextReply(true, text), kMinMaxFrag));
  args.text = u"yes";
  // Field by field: 5.0 response, first and last fragment, little-endian, 25 bytes, call 5,
  // allocation hint 1, context 0, cancel count 0, reserved, TRUE.
  EXPECT_EQ(ToHex(reply(5, kRemoteUnusedText, args)),
            "0500020310000000" "19000000" "05000000" "01000000" "00000000" "01");
}

TEST_F(ServerRoundTrip, LargeRepliesCrossManySmallFragments) {
  ServerOptions options;
  options.max_frag = kMinMaxFrag;
  StartServer(options);
  SearchServerClient c(Quick());
  ASSERT_TRUE(c.BindTo("127.0.0.1", server_->port()));
  ByteReply b;
  ASSERT_EQ(c.RemoteGetImageBuff(300 * 1024 + 3, &b), CallResult::kTrue) << c.last_error();
  ASSERT_EQ(b.bytes.size(), 300u * 1024 + 3);
  for (size_t i = 0; i < b.bytes.size(); i += 997) ASSERT_EQ(b.bytes[i], i % 253) << i;
}

TEST_F(ServerRoundTrip, ARestartedServerIsReachedAgainWithoutANewBinding) {
  StartServer();
  const uint16_t port = server_->port();
  SearchServerClient c(Quick());
  ASSERT_TRUE(c.BindTo("127.0.0.1", port));
  TextReply t;
  ASSERT_EQ(c.RemoteGetRecord(5, &t), CallResult::kTrue);

  server_.reset();  // the server goes down; the client's connection is now dead
  EXPECT_EQ(c.RemoteGetRecord(5, &t), CallResult::kError);

  StartServer({}, port);
  ASSERT_EQ(c.RemoteGetRecord(6, &t), CallResult::kTrue) << c.last_error();
  EXPECT_EQ(Text(t), u"7:6");

  // A restart between two calls is noticed before the request is sent: no call is lost.
  server_.reset();
  StartServer({}, port);
  EXPECT_EQ(c.RemoteGetRecord(8, &t), CallResult::kTrue) << c.last_error();
}

TEST_F(ServerRoundTrip, AFaultLeavesTheNextCallWorking) {
  FakeServer server([](Peer& peer) {
    if (!peer.AcceptBind()) return;
    Request request;
    while (peer.ReadRequest(&request)) {
      peer.Send(request.opnum == 7 ? BuildFault(request.call_id, 0, kNcaBadStubData)
                                   : ResponsePdu(request.call_id, kFalseNoArray));
    }
  });
  SearchServerClient c(Quick());
  ASSERT_TRUE(c.BindTo("127.0.0.1", server.port()));
  TextReply t;
  EXPECT_EQ(c.RemoteGetRecord(1, &t), CallResult::kError);
  EXPECT_NE(c.last_error().find("0x000006f7"), std::string::npos) << c.last_error();
  EXPECT_EQ(c.RemoteSearchPinYin(u"a", 0, 3, &t), CallResult::kFalse);
}

TEST_F(ServerRoundTrip, HostileRequestsGetFaultsAndTheServerStaysUp) {
  StartServer();
  std::string error;
  const auto deadline = [] { return Clock::now() + std::chrono::seconds(60); };
  auto exchange = [&](const std::vector<Bytes>& sends, PduHeader* last, Bytes* pdu) {
    auto conn = Connection::Open("127.0.0.1", server_->port(), deadline(), &error);
    if (!conn) return false;
    for (const Bytes& b : sends) {
      if (!conn->SendAll(b, deadline(), &error)) return false;
    }
    return conn->ReadPdu(deadline(), pdu, last, &error);
  };
  const Bytes bind = BuildBind(1, 4280, 4280, kSearchServerUuid, 1, 0);
  PduHeader h;
  Bytes pdu;
  uint32_t status = 0;

  // A request before any bind.
  ASSERT_TRUE(exchange({BuildRequest(2, 0, 7, Hex("01000000"), 4280)}, &h, &pdu));
  ASSERT_TRUE(ParseFault(pdu, h, &status));
  EXPECT_EQ(status, kNcaUnknownInterface);

  struct Case {
    const char* name;
    Bytes request;
    uint32_t status;
  };
  const Case cases[] = {
      {"unknown procedure", BuildRequest(2, 0, 17, Hex("01000000"), 4280), kNcaOpRangeError},
      {"short stub", BuildRequest(2, 0, 7, Hex("0100"), 4280), kNcaBadStubData},
      {"text without NUL", BuildRequest(2, 0, 11, Hex("01000000 00000000 01000000 4100"), 4280),
       kNcaBadStubData},
      {"unknown context", BuildRequest(2, 5, 7, Hex("01000000"), 4280), kNcaUnknownInterface},
  };
  for (const Case& c : cases) {
    Bytes ack;
    auto conn = Connection::Open("127.0.0.1", server_->port(), deadline(), &error);
    ASSERT_TRUE(conn);
    ASSERT_TRUE(conn->SendAll(bind, deadline(), &error));
    ASSERT_TRUE(conn->ReadPdu(deadline(), &ack, &h, &error));
    ASSERT_EQ(h.type, kPduBindAck);
    ASSERT_TRUE(conn->SendAll(c.request, deadline(), &error));
    ASSERT_TRUE(conn->ReadPdu(deadline(), &pdu, &h, &error)) << c.name;
    ASSERT_TRUE(ParseFault(pdu, h, &status)) << c.name;
    EXPECT_EQ(status, c.status) << c.name;
  }

  // Another interface is rejected in the bind_ack.
  Uuid other = kSearchServerUuid;
  other.time_low ^= 1;
  ASSERT_TRUE(exchange({BuildBind(1, 4280, 4280, other, 1, 0)}, &h, &pdu));
  BindAckPdu ack;
  ASSERT_TRUE(ParseBindAck(pdu, h, &ack));
  ASSERT_EQ(ack.results.size(), 1u);
  EXPECT_EQ(ack.results[0].result, kBindResultProviderRejection);
  // So is version 2.0 of ours.
  ASSERT_TRUE(exchange({BuildBind(1, 4280, 4280, kSearchServerUuid, 2, 0)}, &h, &pdu));
  ASSERT_TRUE(ParseBindAck(pdu, h, &ack));
  EXPECT_EQ(ack.results[0].result, kBindResultProviderRejection);

  // Garbage and a half-sent PDU just end their connections.
  {
    auto conn = Connection::Open("127.0.0.1", server_->port(), deadline(), &error);
    ASSERT_TRUE(conn);
    conn->SendAll(Hex("474554202f20485454502f312e310d0a0d0a"), deadline(), &error);
    EXPECT_FALSE(conn->ReadPdu(deadline(), &pdu, &h, &error));
  }
  {
    auto conn = Connection::Open("127.0.0.1", server_->port(), deadline(), &error);
    ASSERT_TRUE(conn);
    Bytes half = bind;
    half.resize(40);
    conn->SendAll(half, deadline(), &error);
  }

  SearchServerClient c(Quick());
  ASSERT_TRUE(c.BindTo("127.0.0.1", server_->port()));
  TextReply t;
  EXPECT_EQ(c.RemoteGetRecord(3, &t), CallResult::kTrue) << c.last_error();
}

TEST_F(ServerRoundTrip, IdleConnectionsAreClosedAndFreeTheirPlaces) {
  ServerOptions options;
  options.max_connections = 2;
  // Also the time a client's bound connection gets for its request: long enough that a loaded
  // machine's client sends it in time.
  options.idle_timeout_ms = 1500;
  StartServer(options);
  std::string error;
  const auto deadline = [] { return Clock::now() + std::chrono::seconds(60); };
  // Two connections that never send a byte take every place.
  auto first = Connection::Open("127.0.0.1", server_->port(), deadline(), &error);
  auto second = Connection::Open("127.0.0.1", server_->port(), deadline(), &error);
  ASSERT_TRUE(first && second) << error;
  // The server closes each once its idle time is up.
  uint8_t byte = 0;
  const auto start = Clock::now();
  EXPECT_FALSE(first->ReadExact(&byte, 1, deadline(), &error));
  EXPECT_EQ(error, "connection closed by peer");
  EXPECT_GE(Clock::now() - start, std::chrono::milliseconds(options.idle_timeout_ms - 50));
  EXPECT_FALSE(second->ReadExact(&byte, 1, deadline(), &error));
  // A client that stays idle just as long connects again at its next call.
  SearchServerClient c(Quick());
  ASSERT_TRUE(c.BindTo("127.0.0.1", server_->port()));
  TextReply t;
  // The accept loop reaps closed connections within a second of their close (of real time,
  // which a loaded machine stretches: the bound is only against a hang).
  CallResult r = CallResult::kError;
  for (const auto until = Clock::now() + std::chrono::seconds(120);
       r != CallResult::kTrue && Clock::now() < until;) {
    r = c.RemoteGetRecord(4, &t);
    if (r != CallResult::kTrue) std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  ASSERT_EQ(r, CallResult::kTrue) << c.last_error();
  std::this_thread::sleep_for(std::chrono::milliseconds(options.idle_timeout_ms * 2));
  EXPECT_EQ(c.RemoteGetRecord(5, &t), CallResult::kTrue) << c.last_error();
  EXPECT_EQ(Text(t), u"7:5");
}

TEST_F(ServerRoundTrip, ManyClientsAtOnce) {
  StartServer();
  std::atomic<int> good{0};
  std::vector<std::thread> threads;
  for (int i = 0; i < 8; ++i) {
    threads.emplace_back([&, i] {
      ClientOptions options;  // generous: the sanitizers slow everything down
      SearchServerClient c(options);
      if (!c.BindTo("127.0.0.1", server_->port())) return;
      for (int k = 0; k < 40; ++k) {
        TextReply t;
        const CallResult r = c.RemoteGetRecord(i * 1000 + k + 10, &t);
        if (r == CallResult::kTrue && Text(t) == u"7:" + EchoHandler::N(i * 1000 + k + 10)) {
          ++good;
        } else {
          ADD_FAILURE() << "client " << i << " call " << k << ": " << c.last_error();
        }
      }
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(good.load(), 8 * 40);
}

}  // namespace
}  // namespace search_rpc
