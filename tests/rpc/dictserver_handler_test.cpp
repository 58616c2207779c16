// The dictionary server's mapping of road answers onto replies, through the real server and
// client, with a scripted road standing in for the engine.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <map>
#include <mutex>
#include <stdexcept>
#include <future>
#include <memory>
#include <thread>
#include <vector>

#include "search/rpc/rpc_client.h"
#include "search/rpc/rpc_server.h"
#include "tools/dictserver/road_handler.h"

namespace {

using search_rpc::ByteReply;
using search_rpc::CallResult;
using search_rpc::TextReply;
using velsearch::Block;
using velsearch::Document;
using velsearch::ImageReply;

Block MakeBlock(const void* bytes, size_t n) {
  void* p = std::malloc(n ? n : 1);
  std::memcpy(p, bytes, n);
  return Block(p, static_cast<uint32_t>(n));
}

// Answers by its arguments: "none" gives success without a document, "fail" a failure, other
// text a document echoing the arguments.
class ScriptedRoad : public velsearch::SearchRoad {
 public:
  bool Initial(std::u16string_view) override { return true; }
  static bool Reply(std::u16string text, Document* doc) {
    if (text.find(u"fail") != std::u16string::npos) return false;
    if (text.find(u"none") != std::u16string::npos) {
      doc->reset();
      return true;
    }
    *doc = std::move(text);
    return true;
  }
  static std::u16string N(long v) {
    const std::string s = std::to_string(v);
    return std::u16string(s.begin(), s.end());
  }
  bool SearchWord(char16_t w, int32_t t, int32_t s, int32_t l, Document* d) override {
    return Reply(u"word " + N(w) + u" " + N(t) + u" " + N(s) + u" " + N(l), d);
  }
  bool SearchWordPage(char16_t a, char16_t b, char16_t c, int32_t t, int32_t s, int32_t l,
                      Document* d) override {
    return Reply(u"page " + N(a) + u" " + N(b) + u" " + N(c) + u" " + N(t) + u" " + N(s) + u" " +
                     N(l),
                 d);
  }
  bool SearchOrder(std::u16string_view o, int32_t n, int32_t s, int32_t l, Document* d) override {
    return Reply(u"order " + std::u16string(o) + u" " + N(n) + u" " + N(s) + u" " + N(l), d);
  }
  bool SearchZhuYin(std::u16string_view r, int32_t s, int32_t l, Document* d) override {
    return Reply(u"zhuyin " + std::u16string(r) + u" " + N(s) + u" " + N(l), d);
  }
  bool SearchPinYin(std::u16string_view r, int32_t s, int32_t l, Document* d) override {
    return Reply(u"pinyin " + std::u16string(r) + u" " + N(s) + u" " + N(l), d);
  }
  bool SearchStroke(int16_t k, int32_t n, int32_t s, int32_t l, Document* d) override {
    return Reply(u"stroke " + N(k) + u" " + N(n) + u" " + N(s) + u" " + N(l), d);
  }
  bool SearchRadStroke(char16_t r, int16_t a, int16_t b, int32_t n, int32_t s, int32_t l,
                       Document* d) override {
    return Reply(u"rad " + N(r) + u" " + N(a) + u" " + N(b) + u" " + N(n) + u" " + N(s) + u" " +
                     N(l),
                 d);
  }
  bool SearchYinDu(std::u16string_view r, int32_t s, int32_t l, Document* d) override {
    return Reply(u"yindu " + std::u16string(r) + u" " + N(s) + u" " + N(l), d);
  }
  bool SearchXunDu(std::u16string_view r, int32_t s, int32_t l, Document* d) override {
    return Reply(u"xundu " + std::u16string(r) + u" " + N(s) + u" " + N(l), d);
  }
  bool GetRecord(int32_t n, Document* d) override {
    return n == 0 ? false : Reply(n == 2 ? u"none" : u"record " + N(n), d);
  }
  bool GetJapanVoice(char16_t c, Document* d) override { return Reply(u"japan " + N(c), d); }
  ImageReply GetImage(int32_t index, bool entry) override {
    ImageReply r;
    if (index == 1) {
      const uint8_t image[] = {1, 2, 3, static_cast<uint8_t>(entry)};
      r.kind = ImageReply::kImage;
      r.block = MakeBlock(image, sizeof image);
    } else if (index == 2 || index == 3) {
      // The engine's prompt, once with and once without its NUL.
      const char16_t prompt[] = u"請放入第2張光盤";
      r.kind = ImageReply::kText;
      r.block = MakeBlock(prompt, index == 2 ? sizeof prompt : sizeof prompt - 2);
    }
    return r;
  }
  bool GetHeadBuff(int32_t index, int32_t n, Block* b) override {
    if (index == 0) return false;
    const uint8_t bytes[] = {static_cast<uint8_t>(index), static_cast<uint8_t>(n)};
    *b = MakeBlock(bytes, sizeof bytes);
    return true;
  }
  bool GetVoiceBuff(std::u16string_view r, Block* b) override {
    if (r == u"none") return true;  // a reading without a recording: success, empty block
    *b = MakeBlock(r.data(), r.size() * 2);
    return true;
  }
};

class DictServerHandler : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string error;
    ASSERT_TRUE(server_.Listen("127.0.0.1", 0, &error)) << error;
    server_.Start();
    ASSERT_TRUE(client_.BindTo("127.0.0.1", server_.port()));
  }
  static std::u16string Text(const TextReply& r) {
    EXPECT_FALSE(r.units.empty());
    return r.units.empty() ? u"" : std::u16string(r.units.begin(), r.units.end() - 1);
  }
  ScriptedRoad road_;
  dictserver::RoadHandler handler_{&road_};
  search_rpc::RpcServer server_{&handler_};
  search_rpc::SearchServerClient client_;
};

TEST_F(DictServerHandler, DocumentsTravelWithTheirArgumentsInPlace) {
  TextReply t;
  struct Case {
    std::function<CallResult()> call;
    std::u16string doc;
  };
  const Case cases[] = {
      {[&] { return client_.RemoteSearchZhuYin(u"ㄅㄚ", 0, 3, &t); }, u"zhuyin ㄅㄚ 0 3"},
      {[&] { return client_.RemoteSearchPinYin(u"ma3", 6, 3, &t); }, u"pinyin ma3 6 3"},
      {[&] { return client_.RemoteSearchOrder(u"12", 1, 0, 3, &t); }, u"order 12 1 0 3"},
      // TRUE as -1 arrives as its low byte and still means TRUE.
      {[&] { return client_.RemoteSearchStroke(9, 0xff, 0, 3, &t); }, u"stroke 9 -1 0 3"},
      {[&] { return client_.RemoteSearchWord(static_cast<int16_t>(0x9f8d), 4, 6, 3, &t); },
       u"word 40845 4 6 3"},
      {[&] { return client_.RemoteSearchWordPage(0x4e00, 0x4e01, 0, 1, 3, 3, &t); },
       u"page 19968 19969 0 1 3 3"},
      {[&] { return client_.RemoteSearchRadStroke(0x6c34, 1, 4, 0, 0, 3, &t); },
       u"rad 27700 1 4 0 0 3"},
      {[&] { return client_.RemoteSearchYinDu(u"イチ", 0, 3, &t); }, u"yindu イチ 0 3"},
      {[&] { return client_.RemoteSearchXunDu(u"ひと", 0, 3, &t); }, u"xundu ひと 0 3"},
      {[&] { return client_.RemoteGetRecord(1234567, &t); }, u"record 1234567"},
      {[&] { return client_.RemoteGetJapanVoice(0x4e00, &t); }, u"japan 19968"},
  };
  for (const Case& c : cases) {
    ASSERT_EQ(c.call(), CallResult::kTrue) << client_.last_error();
    EXPECT_EQ(Text(t), c.doc);
  }
}

TEST_F(DictServerHandler, FailureIsFalseAndNoDocumentIsTheEmptyDocument) {
  TextReply t;
  EXPECT_EQ(client_.RemoteSearchPinYin(u"fail", 0, 3, &t), CallResult::kFalse);
  EXPECT_FALSE(t.present);
  EXPECT_EQ(client_.RemoteGetRecord(0, &t), CallResult::kFalse);
  ASSERT_EQ(client_.RemoteSearchPinYin(u"none", 0, 3, &t), CallResult::kTrue);
  EXPECT_EQ(t.units, std::vector<char16_t>{u'\0'});
  EXPECT_TRUE(client_.ProbeServer());  // record 2 has no document here
  // Procedures nothing calls answer FALSE.
  EXPECT_EQ(client_.RemoteUnusedText(u"x"), CallResult::kFalse);
  EXPECT_EQ(client_.RemoteUnusedSearch(1, 2, 0, 0, 3, &t), CallResult::kFalse);
}

TEST_F(DictServerHandler, ImagesPromptsAndBlocks) {
  ByteReply b;
  ASSERT_EQ(client_.RemoteGetImageBuffHeader(1, &b), CallResult::kTrue);
  EXPECT_EQ(b.bytes, (std::vector<uint8_t>{1, 2, 3, 1}));
  ASSERT_EQ(client_.RemoteGetImageBuff(1, &b), CallResult::kTrue);
  EXPECT_EQ(b.bytes, (std::vector<uint8_t>{1, 2, 3, 0}));
  for (int32_t index : {2, 3}) {
    ASSERT_EQ(client_.RemoteGetImageBuff(index, &b), CallResult::kFalse);
    EXPECT_EQ(search_rpc::DiscPromptCode(b), -2) << index;
    ASSERT_GE(b.bytes.size(), 2u);
    EXPECT_EQ(b.bytes[b.bytes.size() - 1], 0);  // always sent terminated
    EXPECT_EQ(b.bytes[b.bytes.size() - 2], 0);
  }
  ASSERT_EQ(client_.RemoteGetImageBuff(4, &b), CallResult::kFalse);
  EXPECT_FALSE(b.present);

  ASSERT_EQ(client_.RemoteGetHeadBuff(0x41, 1, &b), CallResult::kTrue);
  EXPECT_EQ(b.bytes, (std::vector<uint8_t>{0x41, 1}));
  EXPECT_EQ(client_.RemoteGetHeadBuff(0, 0, &b), CallResult::kFalse);

  ASSERT_EQ(client_.RemoteGetVoiceBuff(u"ma3", &b), CallResult::kTrue);
  EXPECT_EQ(b.bytes.size(), 6u);
  // A reading without a recording: TRUE with an empty array, as the local road answers it.
  ASSERT_EQ(client_.RemoteGetVoiceBuff(u"none", &b), CallResult::kTrue);
  EXPECT_TRUE(b.present);
  EXPECT_TRUE(b.bytes.empty());
}

// Roads are made on demand up to the limit, and a thread that gives one back gets that one
// again, even when another thread gave its road back later.
TEST(RoadPool, MakesRoadsUpToItsLimitAndGivesAThreadItsOwnRoadBack) {
  int made = 0;
  dictserver::RoadPool pool(
      [&made]() -> std::unique_ptr<velsearch::SearchRoad> {
        ++made;
        return std::make_unique<ScriptedRoad>();
      },
      2);
  const velsearch::SearchRoad* mine = nullptr;
  const velsearch::SearchRoad* other = nullptr;
  std::promise<void> taken, mine_back;
  std::thread helper;
  {
    auto lease = pool.Acquire();
    mine = lease.operator->();
    helper = std::thread([&] {
      auto second = pool.Acquire();
      other = second.operator->();
      taken.set_value();
      mine_back.get_future().wait();
    });
    taken.get_future().wait();
  }
  mine_back.set_value();
  helper.join();  // the helper's road is the last one given back
  ASSERT_NE(mine, other);
  EXPECT_EQ(made, 2);
  for (int i = 0; i < 3; ++i) {
    auto again = pool.Acquire();
    EXPECT_EQ(again.operator->(), mine);
    const velsearch::SearchRoad* elsewhere = nullptr;
    std::thread([&] { elsewhere = pool.Acquire().operator->(); }).join();
    EXPECT_EQ(elsewhere, other);  // the only idle road, and no third one is made
  }
  EXPECT_EQ(made, 2);
}

// Many requests at once on few roads: no road is ever leased twice at the same time, no more
// roads are made than allowed, and every request gets one (a lost wake-up would hang here).
TEST(RoadPool, RequestsOnFewRoadsNeverShareOneAndAllGetOne) {
  constexpr int kRoads = 3, kThreads = 12, kLeases = 3000;
  std::atomic<int> made{0};
  dictserver::RoadPool pool(
      [&made]() -> std::unique_ptr<velsearch::SearchRoad> {
        ++made;
        return std::make_unique<ScriptedRoad>();
      },
      kRoads);
  std::mutex mutex;
  std::map<const velsearch::SearchRoad*, int> holders;  // leases held now, per road
  std::atomic<int> shared{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < kLeases; ++i) {
        auto lease = pool.Acquire();
        const velsearch::SearchRoad* road = lease.operator->();
        {
          std::lock_guard<std::mutex> lock(mutex);
          if (++holders[road] != 1) ++shared;
        }
        std::this_thread::yield();
        std::lock_guard<std::mutex> lock(mutex);
        --holders[road];
      }
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(shared.load(), 0);
  EXPECT_EQ(made.load(), kRoads);
  EXPECT_EQ(holders.size(), size_t{kRoads});
}

// Roads made ahead, on a thread of their own while requests come: each is made once, taken
// as any idle road, and one that cannot be made is left for a request to make.
TEST(RoadPool, RoadsMadeAheadAreMadeOnceAndTakenByRequests) {
  constexpr int kRoads = 4;
  std::atomic<int> made{0};
  dictserver::RoadPool pool(
      [&made]() -> std::unique_ptr<velsearch::SearchRoad> {
        if (++made == 2) throw std::runtime_error("no dictionary yet");
        return std::make_unique<ScriptedRoad>();
      },
      kRoads);
  std::thread ahead([&pool] { pool.MakeAll(); });
  std::vector<std::thread> requests;
  std::atomic<int> served{0}, failed{0};
  for (int t = 0; t < 6; ++t) {
    requests.emplace_back([&] {
      for (int i = 0; i < 200; ++i) {
        try {
          auto lease = pool.Acquire();
          ++served;
        } catch (const std::runtime_error&) {
          ++failed;  // this request met the road that could not be made
        }
      }
    });
  }
  ahead.join();
  for (auto& t : requests) t.join();
  EXPECT_EQ(served.load() + failed.load(), 6 * 200);
  EXPECT_LE(failed.load(), 1);
  pool.MakeAll();  // the one that failed, if no request has made it since
  {
    auto a = pool.Acquire(), b = pool.Acquire(), c = pool.Acquire(), d = pool.Acquire();
    EXPECT_EQ(made.load(), kRoads + 1) << "each made once, and once more the one that failed";
  }
}

// A road that cannot be made leaves its place to the next request, which makes it.
TEST(RoadPool, ARoadThatCannotBeMadeIsMadeByTheNextRequest) {
  int calls = 0;
  dictserver::RoadPool pool(
      [&calls]() -> std::unique_ptr<velsearch::SearchRoad> {
        if (++calls == 1) throw std::runtime_error("no dictionary");
        return std::make_unique<ScriptedRoad>();
      },
      1);
  EXPECT_THROW(pool.Acquire(), std::runtime_error);
  const velsearch::SearchRoad* first = nullptr;
  {
    auto lease = pool.Acquire();
    first = lease.operator->();
  }
  EXPECT_EQ(pool.Acquire().operator->(), first);
  EXPECT_EQ(calls, 2);
}

}  // namespace
