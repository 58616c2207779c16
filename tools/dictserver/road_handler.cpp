#include "tools/dictserver/road_handler.h"

#include <algorithm>

namespace dictserver {
namespace {

using search_rpc::ByteReply;
using search_rpc::TextReply;
using velsearch::Document;

// A flag arrives as the low byte of the caller's BOOL; sign-extending it gives the road the
// same truth value whether the caller's TRUE was 1 or -1.
int32_t Flag(uint8_t low_byte) { return static_cast<int8_t>(low_byte); }

char16_t Unit(int16_t v) { return static_cast<char16_t>(static_cast<uint16_t>(v)); }

// A search that succeeded answers TRUE with its document and the NUL that ends it. A search
// that found no document at all still succeeded; it travels as the empty document, since a TRUE
// reply always carries its array, and the control reads both as "no hits".
bool Answer(bool ok, const Document& doc, TextReply* reply) {
  if (!ok) return false;
  reply->present = true;
  // Sized once: the NUL would otherwise make the copy of a long document grow and move again.
  const size_t n = doc ? doc->size() : 0;
  reply->units.reserve(n + 1);
  if (doc) reply->units.assign(doc->begin(), doc->end());
  reply->units.push_back(u'\0');
  return true;
}

// A success travels with its array even when the block is empty: a reading without a
// recording is TRUE with zero bytes, as the local road answers it.
bool AnswerBlock(bool ok, const velsearch::Block& block, ByteReply* reply) {
  if (!ok) return false;
  reply->present = true;
  if (!block.empty()) {
    const auto* bytes = static_cast<const uint8_t*>(block.data());
    reply->bytes.assign(bytes, bytes + block.size());
  }
  return true;
}

bool AnswerImage(const velsearch::ImageReply& image, ByteReply* reply) {
  switch (image.kind) {
    case velsearch::ImageReply::kImage:
      return AnswerBlock(true, image.block, reply);
    case velsearch::ImageReply::kText: {
      // The disc prompt goes back as a FALSE reply carrying the text, terminated.
      const auto* bytes = static_cast<const uint8_t*>(image.block.data());
      reply->present = true;
      if (bytes != nullptr) reply->bytes.assign(bytes, bytes + image.block.size());
      if (reply->bytes.size() % 2 != 0) reply->bytes.push_back(0);
      const size_t n = reply->bytes.size();
      if (n < 2 || reply->bytes[n - 2] != 0 || reply->bytes[n - 1] != 0) {
        reply->bytes.insert(reply->bytes.end(), {0, 0});
      }
      return false;
    }
    case velsearch::ImageReply::kNothing:
      break;
  }
  return false;
}

}  // namespace

RoadPool::RoadPool(velsearch::SearchRoad* only) : max_(1), made_(1) { idle_.push_back(only); }

RoadPool::RoadPool(Factory make, size_t max) : make_(std::move(make)), max_(max ? max : 1) {}

namespace {

// The road a thread gave back last, and to which pool. A connection's thread that gets the same
// road again finds that engine's blocks and buffers still in its core's cache and its memory in
// its own malloc arena; handed round among threads, every engine would be pulled from core to
// core and freed into arenas that other threads are using.
struct LastRoad {
  const RoadPool* pool = nullptr;
  const velsearch::SearchRoad* road = nullptr;
};
thread_local LastRoad t_last_road;

}  // namespace

RoadPool::Lease RoadPool::Acquire() {
  std::unique_lock<std::mutex> lock(mutex_);
  for (;;) {
    if (!idle_.empty()) {
      auto pick = idle_.end() - 1;
      if (t_last_road.pool == this) {
        const auto mine = std::find(idle_.begin(), idle_.end(), t_last_road.road);
        if (mine != idle_.end()) pick = mine;
      }
      velsearch::SearchRoad* road = *pick;
      // Order among idle roads does not matter: swap the pick to the end and drop it.
      std::iter_swap(pick, idle_.end() - 1);
      idle_.pop_back();
      return Lease(this, road);
    }
    if (made_ < max_) {
      ++made_;
      // Opening a dictionary reads its files: do it outside the lock.
      lock.unlock();
      std::unique_ptr<velsearch::SearchRoad> road = make_();
      lock.lock();
      velsearch::SearchRoad* raw = road.get();
      owned_.push_back(std::move(road));
      return Lease(this, raw);
    }
    freed_.wait(lock);
  }
}

void RoadPool::Release(velsearch::SearchRoad* road) {
  t_last_road = {this, road};
  {
    std::lock_guard<std::mutex> lock(mutex_);
    idle_.push_back(road);
  }
  freed_.notify_one();
}

bool RoadHandler::RemoteSearchZhuYin(const std::u16string& reading, int32_t start,
                                     int32_t length, TextReply* reply) {
  auto road = pool_.Acquire();
  Document doc;
  return Answer(road->SearchZhuYin(reading, start, length, &doc), doc, reply);
}

bool RoadHandler::RemoteSearchPinYin(const std::u16string& reading, int32_t start,
                                     int32_t length, TextReply* reply) {
  auto road = pool_.Acquire();
  Document doc;
  return Answer(road->SearchPinYin(reading, start, length, &doc), doc, reply);
}

bool RoadHandler::RemoteSearchOrder(const std::u16string& order, uint8_t bNew, int32_t start,
                                    int32_t length, TextReply* reply) {
  auto road = pool_.Acquire();
  Document doc;
  return Answer(road->SearchOrder(order, Flag(bNew), start, length, &doc), doc, reply);
}

bool RoadHandler::RemoteSearchWord(int16_t wcWord, int32_t dwTransform, int32_t start,
                                   int32_t length, TextReply* reply) {
  auto road = pool_.Acquire();
  Document doc;
  return Answer(road->SearchWord(Unit(wcWord), dwTransform, start, length, &doc), doc, reply);
}

bool RoadHandler::RemoteGetHeadBuff(int32_t nRow, uint8_t bNew, ByteReply* reply) {
  auto road = pool_.Acquire();
  velsearch::Block block;
  const bool ok = road->GetHeadBuff(nRow, Flag(bNew), &block);
  return AnswerBlock(ok, block, reply);
}

bool RoadHandler::RemoteGetRecord(int32_t nRow, TextReply* reply) {
  auto road = pool_.Acquire();
  Document doc;
  return Answer(road->GetRecord(nRow, &doc), doc, reply);
}

bool RoadHandler::RemoteGetImageBuffHeader(int32_t nIndex, ByteReply* reply) {
  auto road = pool_.Acquire();
  return AnswerImage(road->GetImage(nIndex, true), reply);
}

bool RoadHandler::RemoteGetImageBuff(int32_t nIndex, ByteReply* reply) {
  auto road = pool_.Acquire();
  return AnswerImage(road->GetImage(nIndex, false), reply);
}

bool RoadHandler::RemoteSearchStroke(int16_t nStroke, uint8_t bNew, int32_t start,
                                     int32_t length, TextReply* reply) {
  auto road = pool_.Acquire();
  Document doc;
  return Answer(road->SearchStroke(nStroke, Flag(bNew), start, length, &doc), doc, reply);
}

bool RoadHandler::RemoteGetVoiceBuff(const std::u16string& reading, ByteReply* reply) {
  auto road = pool_.Acquire();
  velsearch::Block block;
  const bool ok = road->GetVoiceBuff(reading, &block);
  return AnswerBlock(ok, block, reply);
}

bool RoadHandler::RemoteSearchRadStroke(int16_t wcRad, int16_t nStartStroke, int16_t nEndStroke,
                                        uint8_t bNew, int32_t start, int32_t length,
                                        TextReply* reply) {
  auto road = pool_.Acquire();
  Document doc;
  return Answer(road->SearchRadStroke(Unit(wcRad), nStartStroke, nEndStroke, Flag(bNew), start,
                                       length, &doc),
                doc, reply);
}

bool RoadHandler::RemoteGetJapanVoice(int16_t wcWord, TextReply* reply) {
  auto road = pool_.Acquire();
  Document doc;
  return Answer(road->GetJapanVoice(Unit(wcWord), &doc), doc, reply);
}

bool RoadHandler::RemoteSearchYinDu(const std::u16string& reading, int32_t start,
                                    int32_t length, TextReply* reply) {
  auto road = pool_.Acquire();
  Document doc;
  return Answer(road->SearchYinDu(reading, start, length, &doc), doc, reply);
}

bool RoadHandler::RemoteSearchXunDu(const std::u16string& reading, int32_t start,
                                    int32_t length, TextReply* reply) {
  auto road = pool_.Acquire();
  Document doc;
  return Answer(road->SearchXunDu(reading, start, length, &doc), doc, reply);
}

bool RoadHandler::RemoteSearchWordPage(int16_t wcWord1, int16_t wcWord2, int16_t wcWord3,
                                       int32_t dwTransform, int32_t start, int32_t length,
                                       TextReply* reply) {
  auto road = pool_.Acquire();
  Document doc;
  return Answer(road->SearchWordPage(Unit(wcWord1), Unit(wcWord2), Unit(wcWord3), dwTransform,
                                      start, length, &doc),
                doc, reply);
}

}  // namespace dictserver
