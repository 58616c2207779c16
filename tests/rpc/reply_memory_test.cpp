// What a client holds while a server sends a reply that never ends: the reply is refused at its
// limit, and the memory held on the way stays near that limit. And a server call that runs out
// of memory: it answers FALSE, and the server serves on. Every allocation of this program goes
// through the counting operator new below, which knows how many bytes are live, and fails the
// next allocations of a thread that has been told to run out.
#include <gtest/gtest.h>

#include <sys/socket.h>

#include <atomic>
#include <cstdlib>
#include <mutex>
#include <new>
#include <ostream>
#include <string>
#include <vector>

#include "search/rpc/connection.h"
#include "search/rpc/rpc_client.h"
#include "search/rpc/rpc_server.h"
#include "search/rpc/stubs.h"
#include "tests/rpc/fake_server.h"

namespace {

std::atomic<size_t> g_live{0};
std::atomic<size_t> g_peak{0};
// Set on a thread: how many of its next allocations fail.
thread_local int g_failing = 0;

// Each block carries its size in front of it, so that delete knows what it gives back.
constexpr size_t kHead = alignof(std::max_align_t);

void* Allocate(size_t n) {
  if (g_failing > 0) {
    --g_failing;
    return nullptr;
  }
  void* block = std::malloc(n + kHead);
  if (block == nullptr) return nullptr;
  *static_cast<size_t*>(block) = n;
  const size_t live = g_live.fetch_add(n) + n;
  size_t peak = g_peak.load();
  while (live > peak && !g_peak.compare_exchange_weak(peak, live)) {
  }
  return static_cast<char*>(block) + kHead;
}

void Free(void* p) noexcept {
  if (p == nullptr) return;
  char* block = static_cast<char*>(p) - kHead;
  g_live.fetch_sub(*reinterpret_cast<size_t*>(block));
  std::free(block);
}

}  // namespace

void* operator new(size_t n) {
  if (void* p = Allocate(n)) return p;
  throw std::bad_alloc();
}
void* operator new[](size_t n) {
  if (void* p = Allocate(n)) return p;
  throw std::bad_alloc();
}
void* operator new(size_t n, const std::nothrow_t&) noexcept { return Allocate(n); }
void* operator new[](size_t n, const std::nothrow_t&) noexcept { return Allocate(n); }
void operator delete(void* p) noexcept { Free(p); }
void operator delete[](void* p) noexcept { Free(p); }
void operator delete(void* p, size_t) noexcept { Free(p); }
void operator delete[](void* p, size_t) noexcept { Free(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { Free(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { Free(p); }

namespace search_rpc {
namespace {

using rpc_test::Bytes;
using rpc_test::FakeServer;
using rpc_test::Peer;
using rpc_test::Request;

TEST(ReplyMemory, AnEndlessReplyIsRefusedHoldingLittleMoreThanTheLimit) {
  // First and middle fragments of the largest size, never a last one, until the client hangs up.
  FakeServer server([](Peer& peer) {
    Request request;
    if (!peer.AcceptBind() || !peer.ReadRequest(&request)) return;
    const Bytes stub(65000, 0x5a);
    const Bytes first = rpc_test::ResponsePdu(request.call_id, stub, false, kPfcFirstFrag);
    const Bytes middle = rpc_test::ResponsePdu(request.call_id, stub, false, 0);
    bool open = send(peer.fd(), first.data(), first.size(), MSG_NOSIGNAL) > 0;
    while (open) open = send(peer.fd(), middle.data(), middle.size(), MSG_NOSIGNAL) > 0;
  });
  ClientOptions options;
  options.call_timeout_ms = 60000;  // the sanitizers make 64 MiB a slow read
  SearchServerClient client(options);
  ASSERT_TRUE(client.BindTo("127.0.0.1", server.port()));
  ByteReply reply;
  const size_t before = g_live.load();
  g_peak.store(before);
  EXPECT_EQ(client.RemoteGetImageBuff(1, &reply), CallResult::kError);
  const size_t held = g_peak.load() - before;
  RecordProperty("held_bytes", std::to_string(held));
  EXPECT_NE(client.last_error().find("too large"), std::string::npos) << client.last_error();
  EXPECT_FALSE(reply.present);
  // The limit itself, the room reserved before the reply outgrew it and a few small buffers;
  // growing by doubling alone came to three times the limit.
  EXPECT_GE(held, kMaxReplyBytes);
  EXPECT_LT(held, kMaxReplyBytes + 6u * 1024 * 1024) << held;
}

// Answers a pinyin search with `length` units; the reading "starve N" leaves the session's
// thread without memory for its next N allocations: the reply's first.
class StarvingHandler : public SearchServerHandler {
 public:
  bool RemoteSearchPinYin(const std::u16string& reading, int32_t, int32_t length,
                          TextReply* reply) override {
    if (reading.starts_with(u"starve ")) g_failing = reading.back() - u'0';
    reply->present = true;
    reply->units.assign(static_cast<size_t>(length), u'x');
    reply->units.push_back(u'\0');
    return true;
  }
};

struct StarvingCase {
  const char* name;
  const char16_t* reading;
  bool line_said;  // the second failure takes the line that says so
};

void PrintTo(const StarvingCase& c, std::ostream* os) { *os << c.name; }

class StarvingCall : public ::testing::TestWithParam<StarvingCase> {};

// A call whose reply cannot be had answers FALSE, and its session and the server serve on.
TEST_P(StarvingCall, AnswersFalseAndTheServerServesOn) {
  const StarvingCase& c = GetParam();
  std::mutex mutex;
  std::vector<std::string> lines;
  ServerOptions options;
  options.log = [&](const std::string& line) {
    std::lock_guard<std::mutex> lock(mutex);
    lines.push_back(line);
  };
  StarvingHandler handler;
  RpcServer server(&handler, options);
  std::string error;
  ASSERT_TRUE(server.Listen("127.0.0.1", 0, &error)) << error;
  server.Start();

  SearchServerClient starving;
  ASSERT_TRUE(starving.BindTo("127.0.0.1", server.port()));
  TextReply reply;
  EXPECT_EQ(starving.RemoteSearchPinYin(c.reading, 0, 10, &reply), CallResult::kFalse);
  EXPECT_FALSE(reply.present);
  EXPECT_EQ(starving.RemoteSearchPinYin(u"a", 0, 3, &reply), CallResult::kTrue);
  EXPECT_EQ(reply.units.size(), 4u);

  SearchServerClient other;
  ASSERT_TRUE(other.BindTo("127.0.0.1", server.port()));
  EXPECT_EQ(other.RemoteSearchPinYin(u"a", 0, 3, &reply), CallResult::kTrue);
  EXPECT_EQ(reply.units.size(), 4u);
  server.Stop();
  EXPECT_EQ(server.reply_budget().held(), 0u);
  std::lock_guard<std::mutex> lock(mutex);
  if (!c.line_said) {
    EXPECT_TRUE(lines.empty()) << lines[0];
    return;
  }
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].rfind("refused a call of procedure 2 to 127.0.0.1:", 0), 0u) << lines[0];
  EXPECT_NE(lines[0].find(": out of memory"), std::string::npos) << lines[0];
}

INSTANTIATE_TEST_SUITE_P(Cases, StarvingCall,
                         ::testing::Values(StarvingCase{"TheReply", u"starve 1", true},
                                           StarvingCase{"TheReplyAndItsLine", u"starve 2", false}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace search_rpc
