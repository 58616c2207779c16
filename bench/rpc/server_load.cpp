// server_load: a dictionary server under load from several clients, for scripted measurements
// (bench/server_memory.sh) and for trying a live server by hand. Not a timed test.
//
//   server_load --port N [--host H] [--clients N] [--seconds T] [--every S]
//               [--check DIR[:DIR2]] [--seed N] [--pause MS] [--max-errors N|any]
//
// Each client is a thread with its own binding, calling a mix of searches (pinyin, zhuyin,
// characters with their variants, total strokes, radical and residual strokes, stroke order,
// Japanese readings), records, book pages, entry images, headword glyphs and voices, as the
// main program does. Every S seconds (and at the end) it prints one line: calls, TRUE, FALSE,
// errors, and with --check the wrong answers: a TRUE answer is right when it is byte for byte
// what the local road over DIR (or over DIR2: another version of the dictionary) answers, the
// stylesheet's path (which names the folder) aside; the line also counts the TRUE answers that
// only DIR2 gives, which shows when the other version is being served.
// With --pause each client waits MS milliseconds between calls, as a user does.
// Exit status 0 when no answer was wrong and at most --max-errors calls (default 0) failed
// without an answer (an error: no connection, a time-out, a fault); else 1, with the reason on
// stderr, so that a run can be trusted by its status. "--max-errors any" is for runs whose
// errors are what is measured (a client under attack); wrong answers still fail those. A client
// that cannot bind counts one error.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <map>
#include <mutex>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "platform/messages.h"
#include "platform/text.h"
#include "search/local_road.h"
#include "search/rpc/rpc_client.h"

namespace {

using search_rpc::ByteReply;
using search_rpc::CallResult;
using search_rpc::SearchServerClient;
using search_rpc::TextReply;
using velsearch::Block;
using velsearch::Document;
using velsearch::ImageReply;
using velsearch::LocalRoad;

// The 214 radicals, as the dictionary's radical fields hold them.
constexpr std::u16string_view kRadicals =
    u"一丨丶丿乙亅二亠人儿入八冂冖冫几凵刀力勹匕匚匸十卜卩厂厶又口囗土士夂夊夕大女子宀寸小尢尸屮山"
    u"巛工己巾干幺广廴廾弋弓彐彡彳心戈戶手支攴文斗斤方无日曰月木欠止歹殳毋比毛氏气水火爪父爻爿片"
    u"牙牛犬玄玉瓜瓦甘生用田疋疒癶白皮皿目矛矢石示禸禾穴立竹米糸缶网羊羽老而耒耳聿肉臣自至臼舌舛"
    u"舟艮色艸虍虫血行衣襾見角言谷豆豕豸貝赤走足身車辛辰辵邑酉釆里金長門阜隶隹雨靑非面革韋韭音頁"
    u"風飛食首香馬骨高髟鬥鬯鬲鬼魚鳥鹵鹿麥麻黃黍黑黹黽鼎鼓鼠鼻齊齒龍龜龠";

const char* const kSyllables[] = {
    "ma", "ba", "pa", "fa", "da", "ta", "na", "la", "ga", "ka", "ha", "zha", "cha", "sha", "za",
    "ca", "sa", "yi", "wu", "yu", "li", "ji", "qi", "xi", "zhi", "chi", "shi", "ri", "zi", "ci",
    "si", "guo", "zhong", "shan", "shui", "ren", "tian", "di", "xin", "kou", "mu", "huo", "jin",
    "yan", "yang", "ying", "wang", "xiang", "jiang", "qiang", "liang", "long", "feng", "hua",
    "ye", "yue", "xue", "jue", "lv", "nv", "lun", "hun", "dun", "gu", "ku", "hu", "zhu", "chu",
    "shu", "ru", "zu", "cu", "su", "bo", "po", "mo", "fo", "wo"};

const char16_t* const kZhuyin[] = {u"ㄇㄚˇ", u"ㄧ", u"ㄕㄢ", u"ㄖㄣˊ", u"ㄊㄧㄢ", u"ㄕㄨㄟˇ",
                                   u"ㄏㄨㄛˇ", u"ㄇㄨˋ", u"ㄐㄧㄣ", u"ㄊㄨˇ", u"ㄓㄨㄥ"};
const char16_t* const kJapanese[] = {u"イチ", u"ニ", u"サン", u"バ", u"ジン", u"ひと", u"うま",
                                     u"やま", u"かわ", u"き", u"ひ", u"みず", u"ゲツ", u"ニチ"};

constexpr int32_t kRecords = 41282;  // the full demo; other dictionaries just miss more often
constexpr int32_t kFirstPage = 76, kLastPage = 1631;

struct Counts {
  std::atomic<uint64_t> calls{0}, trues{0}, falses{0}, errors{0}, wrong{0};
  // TRUE answers that only the second reference gives (the other version of the dictionary).
  std::atomic<uint64_t> second{0};
  // Why calls failed, with digits folded, so that a run's errors can be traced to their cause.
  std::mutex why_mutex;
  std::map<std::string, uint64_t> why;
  void Failed(const std::string& reason) {
    errors.fetch_add(1, std::memory_order_relaxed);
    std::string folded;
    for (char c : reason) {
      if (c < '0' || c > '9') folded += c;
      else if (folded.empty() || folded.back() != '#') folded += '#';
    }
    std::lock_guard<std::mutex> lock(why_mutex);
    ++why[folded];
  }
};

std::u16string WithoutFolder(std::u16string doc) {
  const std::u16string_view mark = u"href = \"";
  const size_t at = doc.find(mark);
  if (at == std::u16string::npos) return doc;
  const size_t end = doc.find(u'"', at + mark.size());
  if (end != std::u16string::npos) doc.erase(at + mark.size(), end - at - mark.size());
  return doc;
}

// The local roads that say what a right answer is (one per version of the dictionary).
class Checker {
 public:
  explicit Checker(const std::vector<std::string>& folders) {
    for (const std::string& f : folders) {
      auto road = std::make_unique<LocalRoad>();
      road->Initial(platform::Utf8ToUtf16(f.ends_with('/') ? f : f + "/"));
      roads_.push_back(std::move(road));
    }
  }
  bool active() const { return !roads_.empty(); }
  // True when some reference road answers TRUE with exactly these units (NUL included), but
  // for the stylesheet's path, which names the folder each side reads.
  // `*which` gets the index of the first reference that gives it.
  template <typename Ask>
  bool TextIsRight(const TextReply& reply, Ask ask, size_t* which) {
    const std::u16string got = WithoutFolder(std::u16string(reply.units.begin(), reply.units.end()));
    for (size_t i = 0; i < roads_.size(); ++i) {
      Document doc;
      if (!ask(*roads_[i], &doc)) continue;
      std::u16string want = doc ? *doc : std::u16string();
      want.push_back(u'\0');
      *which = i;
      if (WithoutFolder(std::move(want)) == got) return true;
    }
    return false;
  }
  template <typename Ask>
  bool BytesAreRight(const ByteReply& reply, Ask ask, size_t* which) {
    for (size_t i = 0; i < roads_.size(); ++i) {
      std::optional<std::vector<uint8_t>> want = ask(*roads_[i]);
      *which = i;
      if (want && *want == reply.bytes) return true;
    }
    return false;
  }

 private:
  std::vector<std::unique_ptr<LocalRoad>> roads_;
};

std::u16string U16(const std::string& s) { return platform::Utf8ToUtf16(s); }

// An image's bytes, or nothing for any other reply.
std::optional<std::vector<uint8_t>> ImageBytes(const ImageReply& image) {
  if (image.kind != ImageReply::kImage) return std::nullopt;
  const auto* p = static_cast<const uint8_t*>(image.block.data());
  return std::vector<uint8_t>(p, p + image.block.size());
}

void RunClient(const std::string& host, uint16_t port, uint32_t seed,
               const std::vector<std::string>& check, long pause_ms,
               const std::atomic<bool>& stop, Counts* counts) {
  SearchServerClient client;
  if (!client.BindTo(host, port)) {
    std::fprintf(stderr, "server_load: cannot bind to %s:%u\n", host.c_str(), unsigned(port));
    counts->errors.fetch_add(1, std::memory_order_relaxed);
    return;
  }
  Checker checker(check);
  std::mt19937 rng(seed);
  auto pick = [&](uint32_t n) { return static_cast<int32_t>(rng() % n); };
  TextReply text;
  ByteReply bytes;
  while (!stop.load(std::memory_order_relaxed)) {
    if (pause_ms > 0) std::this_thread::sleep_for(std::chrono::milliseconds(pause_ms));
    const int kind = pick(100);
    CallResult r = CallResult::kError;
    bool right = true;
    bool is_text = true;
    std::function<bool(LocalRoad&, Document*)> ask_text;
    std::function<std::optional<std::vector<uint8_t>>(LocalRoad&)> ask_bytes;
    auto block_bytes = [](bool ok, const Block& b) -> std::optional<std::vector<uint8_t>> {
      if (!ok) return std::nullopt;
      const auto* p = static_cast<const uint8_t*>(b.data());
      return std::vector<uint8_t>(p, p + b.size());
    };
    if (kind < 25) {  // a record, as the information page fetches it
      const int32_t record = pick(kRecords);
      r = client.RemoteGetRecord(record, &text);
      ask_text = [=](LocalRoad& road, Document* doc) { return road.GetRecord(record, doc); };
    } else if (kind < 35) {
      const std::u16string reading = U16(kSyllables[pick(uint32_t(std::size(kSyllables)))]) +
                                     char16_t(u'1' + pick(5));
      const int32_t start = pick(4) * 3;
      r = client.RemoteSearchPinYin(reading, start, 3, &text);
      ask_text = [=](LocalRoad& road, Document* doc) {
        return road.SearchPinYin(reading, start, 3, doc);
      };
    } else if (kind < 40) {
      const std::u16string reading = kZhuyin[pick(uint32_t(std::size(kZhuyin)))];
      r = client.RemoteSearchZhuYin(reading, 0, 3, &text);
      ask_text = [=](LocalRoad& road, Document* doc) {
        return road.SearchZhuYin(reading, 0, 3, doc);
      };
    } else if (kind < 48) {
      const char16_t c = char16_t(0x4E00 + pick(0x9FA5 - 0x4E00));
      r = client.RemoteSearchWord(int16_t(c), 0x7F, 0, 3, &text);
      ask_text = [=](LocalRoad& road, Document* doc) { return road.SearchWord(c, 0x7F, 0, 3, doc); };
    } else if (kind < 55) {
      const int16_t strokes = int16_t(1 + pick(30));
      const uint8_t mainland = uint8_t(pick(2));
      const int32_t start = pick(10) * 3;
      r = client.RemoteSearchStroke(strokes, mainland, start, 3, &text);
      ask_text = [=](LocalRoad& road, Document* doc) {
        return road.SearchStroke(strokes, mainland, start, 3, doc);
      };
    } else if (kind < 62) {
      const char16_t radical = kRadicals[size_t(pick(uint32_t(kRadicals.size())))];
      const int16_t first = int16_t(pick(10)), last = int16_t(first + pick(6));
      const uint8_t mainland = uint8_t(pick(2));
      r = client.RemoteSearchRadStroke(int16_t(radical), first, last, mainland, 0, 3, &text);
      ask_text = [=](LocalRoad& road, Document* doc) {
        return road.SearchRadStroke(radical, first, last, mainland, 0, 3, doc);
      };
    } else if (kind < 67) {
      std::u16string order;
      for (int i = 0, n = 2 + pick(4); i < n; ++i) order.push_back(char16_t(u'1' + pick(5)));
      const uint8_t mainland = uint8_t(pick(2));
      r = client.RemoteSearchOrder(order, mainland, 0, 3, &text);
      ask_text = [=](LocalRoad& road, Document* doc) {
        return road.SearchOrder(order, mainland, 0, 3, doc);
      };
    } else if (kind < 70) {
      const std::u16string reading = kJapanese[pick(uint32_t(std::size(kJapanese)))];
      r = client.RemoteSearchYinDu(reading, 0, 3, &text);
      ask_text = [=](LocalRoad& road, Document* doc) {
        return road.SearchYinDu(reading, 0, 3, doc);
      };
    } else if (kind < 78) {  // a book page
      is_text = false;
      const int32_t page = kFirstPage + pick(kLastPage - kFirstPage + 1);
      r = client.RemoteGetImageBuff(page, &bytes);
      ask_bytes = [=](LocalRoad& road) { return ImageBytes(road.GetImage(page, false)); };
    } else if (kind < 86) {  // an entry image
      is_text = false;
      const int32_t entry = 1 + pick(kRecords);
      r = client.RemoteGetImageBuffHeader(entry, &bytes);
      ask_bytes = [=](LocalRoad& road) { return ImageBytes(road.GetImage(entry, true)); };
    } else if (kind < 95) {  // a headword glyph
      is_text = false;
      const int32_t code = 0x4E00 + pick(0x9FA5 - 0x4E00);
      const uint8_t mainland = uint8_t(pick(2));
      r = client.RemoteGetHeadBuff(code, mainland, &bytes);
      ask_bytes = [=](LocalRoad& road) {
        Block b;
        const bool ok = road.GetHeadBuff(code, mainland, &b);
        return block_bytes(ok, b);
      };
    } else {  // a voice
      is_text = false;
      const std::u16string reading = U16(kSyllables[pick(uint32_t(std::size(kSyllables)))]) +
                                     char16_t(u'1' + pick(4));
      r = client.RemoteGetVoiceBuff(reading, &bytes);
      ask_bytes = [=](LocalRoad& road) {
        Block b;
        const bool ok = road.GetVoiceBuff(reading, &b);
        return block_bytes(ok, b);
      };
    }
    counts->calls.fetch_add(1, std::memory_order_relaxed);
    switch (r) {
      case CallResult::kTrue:
        counts->trues.fetch_add(1, std::memory_order_relaxed);
        if (checker.active()) {
          size_t which = 0;
          right = is_text ? checker.TextIsRight(text, ask_text, &which)
                          : checker.BytesAreRight(bytes, ask_bytes, &which);
          if (!right) counts->wrong.fetch_add(1, std::memory_order_relaxed);
          if (right && which > 0) counts->second.fetch_add(1, std::memory_order_relaxed);
        }
        break;
      case CallResult::kFalse:
        counts->falses.fetch_add(1, std::memory_order_relaxed);
        break;
      case CallResult::kError:
        counts->Failed(client.last_error());
        break;
    }
  }
}

int Usage() {
  std::fprintf(stderr,
               "usage: server_load --port N [--host H] [--clients N] [--seconds T] [--every S] "
               "[--check DIR[:DIR2]] [--seed N] [--pause MS] [--max-errors N|any]\n");
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  std::string host = "127.0.0.1";
  long port = -1, clients = 8, seconds = 120, every = 10, seed = 1, pause_ms = 0;
  std::vector<std::string> check;
  uint64_t max_errors = 0;  // UINT64_MAX: any number of errors is accepted
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    auto number = [&](long* out) {
      if (i + 1 >= argc) return false;
      char* end = nullptr;
      *out = std::strtol(argv[++i], &end, 10);
      return *end == '\0';
    };
    if (arg == "--host" && i + 1 < argc) {
      host = argv[++i];
    } else if (arg == "--port") {
      if (!number(&port)) return Usage();
    } else if (arg == "--clients") {
      if (!number(&clients) || clients < 1) return Usage();
    } else if (arg == "--seconds") {
      if (!number(&seconds) || seconds < 1) return Usage();
    } else if (arg == "--every") {
      if (!number(&every) || every < 1) return Usage();
    } else if (arg == "--seed") {
      if (!number(&seed)) return Usage();
    } else if (arg == "--pause") {
      if (!number(&pause_ms) || pause_ms < 0) return Usage();
    } else if (arg == "--max-errors" && i + 1 < argc && std::strcmp(argv[i + 1], "any") == 0) {
      max_errors = UINT64_MAX;
      ++i;
    } else if (arg == "--max-errors") {
      long n = 0;
      if (!number(&n) || n < 0) return Usage();
      max_errors = static_cast<uint64_t>(n);
    } else if (arg == "--check" && i + 1 < argc) {
      std::string list = argv[++i];
      for (size_t at = 0; at <= list.size();) {
        size_t end = list.find(':', at);
        if (end == std::string::npos) end = list.size();
        if (end > at) check.push_back(list.substr(at, end - at));
        at = end + 1;
      }
    } else {
      return Usage();
    }
  }
  if (port <= 0 || port > 65535) return Usage();
  // The reference roads say nothing on their own.
  platform::SetMessageSink([](const platform::MessageRequest&) { return platform::IDOK; });

  Counts counts;
  std::atomic<bool> stop{false};
  std::vector<std::thread> threads;
  for (long c = 0; c < clients; ++c) {
    threads.emplace_back(RunClient, host, uint16_t(port), uint32_t(seed * 1000 + c), check,
                         pause_ms, std::cref(stop), &counts);
  }
  const auto begin = std::chrono::steady_clock::now();
  uint64_t last_calls = 0;
  for (long t = every; ; t += every) {
    const long wait = std::min(t, seconds);
    std::this_thread::sleep_until(begin + std::chrono::seconds(wait));
    const uint64_t calls = counts.calls.load();
    std::printf("t=%lds calls=%llu (+%llu) true=%llu false=%llu errors=%llu", wait,
                (unsigned long long)calls, (unsigned long long)(calls - last_calls),
                (unsigned long long)counts.trues.load(), (unsigned long long)counts.falses.load(),
                (unsigned long long)counts.errors.load());
    if (!check.empty()) {
      std::printf(" wrong=%llu", (unsigned long long)counts.wrong.load());
      if (check.size() > 1) {
        std::printf(" (of the true: %llu as only DIR2 answers)",
                    (unsigned long long)counts.second.load());
      }
    }
    std::printf("\n");
    std::fflush(stdout);
    last_calls = calls;
    if (wait >= seconds) break;
  }
  stop = true;
  for (auto& th : threads) th.join();
  int status = 0;
  if (const uint64_t wrong = counts.wrong.load(); wrong > 0) {
    std::fprintf(stderr, "server_load: %llu wrong answers\n", (unsigned long long)wrong);
    status = 1;
  }
  const uint64_t errors = counts.errors.load();
  const uint64_t allowed = max_errors;
  if (errors > allowed) {
    std::fprintf(stderr, "server_load: %llu calls failed without an answer, more than "
                 "--max-errors %llu\n", (unsigned long long)errors, (unsigned long long)allowed);
    status = 1;
  }
  for (const auto& [reason, times] : counts.why) {
    std::fprintf(stderr, "server_load:   %llu failed: %s\n", (unsigned long long)times,
                 reason.c_str());
  }
  return status;
}
