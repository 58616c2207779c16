#include "tools/dictserver/road_handler.h"

#include <algorithm>

#include "platform/spare_room.h"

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
// The room of a large document and of its reply is taken from, and the document's given back
// to, the spare room: a search for every hit would otherwise fault in megabytes of fresh pages
// for each.
bool Answer(bool ok, Document& doc, TextReply* reply) {
  if (!ok) return false;
  reply->present = true;
  // Sized once: the NUL would otherwise make the copy of a long document grow and move again.
  const size_t n = doc ? doc->size() : 0;
  platform::SpareRoom::Take(&reply->units, (n + 1) * sizeof(char16_t));
  reply->units.reserve(n + 1);
  if (doc) reply->units.assign(doc->begin(), doc->end());
  reply->units.push_back(u'\0');
  if (doc) platform::SpareRoom::Give(std::move(*doc), doc->capacity() * sizeof(char16_t));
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

RoadPool::RoadPool(velsearch::SearchRoad* only) : max_(1), ahead_(1), slots_(new Slot[1]) {
  slots_[0].road.store(only);
}

RoadPool::RoadPool(Factory make, size_t max, size_t ahead)
    : make_(std::move(make)),
      max_(max ? max : 1),
      ahead_(ahead ? std::min(ahead, max_) : max_),
      slots_(new Slot[max_]) {
  // Made from the lowest slot up.
  for (size_t slot = max_; slot > 0; --slot) unmade_.push_back(slot - 1);
  // Room for every road now: a road made when memory is short is then never lost for want of
  // a place in the list (nor is a slot put back for want of one).
  owned_.reserve(max_);
}

namespace {

// The slot of the road a thread gave back last, and to which pool. A connection's thread that
// gets the same road again finds that engine's blocks and buffers still in its core's cache and
// its memory in its own malloc arena; handed round among threads, every engine would be pulled
// from core to core and freed into arenas that other threads are using.
struct LastRoad {
  const RoadPool* pool = nullptr;
  size_t slot = 0;
};
thread_local LastRoad t_last_road;

}  // namespace

bool RoadPool::TakeSlot(size_t slot, velsearch::SearchRoad** road) {
  // Looked at before it is exchanged: a busy slot's line is then only read. The load is
  // sequentially consistent, as Release's store and the waiters count are: see Acquire.
  std::atomic<velsearch::SearchRoad*>& place = slots_[slot].road;
  if (place.load() == nullptr) return false;
  *road = place.exchange(nullptr);
  return *road != nullptr;
}

bool RoadPool::TakeIdle(size_t* slot, velsearch::SearchRoad** road) {
  // Only a hint: another pool may since have been made where an ended one was, with fewer
  // slots.
  if (t_last_road.pool == this && t_last_road.slot < max_ &&
      TakeSlot(t_last_road.slot, road)) {
    *slot = t_last_road.slot;
    return true;
  }
  for (size_t i = 0; i < max_; ++i) {
    if (TakeSlot(i, road)) {
      *slot = i;
      return true;
    }
  }
  return false;
}

RoadPool::Lease RoadPool::Acquire() {
  size_t slot = 0;
  velsearch::SearchRoad* road = nullptr;
  if (TakeIdle(&slot, &road)) return Lease(this, slot, road);
  std::unique_lock<std::mutex> lock(mutex_);
  // Counted before the slots are looked at again, and both sequentially consistent, as are
  // Release's store and its look at the count: so either this look finds the road given back,
  // or that Release sees a waiter and, taking the mutex this thread holds until it waits,
  // wakes it.
  waiters_.fetch_add(1);
  for (;;) {
    if (TakeIdle(&slot, &road)) break;
    if (!unmade_.empty()) {
      slot = unmade_.back();
      unmade_.pop_back();
      waiters_.fetch_sub(1);
      lock.unlock();
      return Lease(this, slot, Make(slot));
    }
    freed_.wait(lock);
  }
  waiters_.fetch_sub(1);
  return Lease(this, slot, road);
}

void RoadPool::MakeAll() {
  for (;;) {
    size_t slot = 0;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      // Slots are made from the lowest up: those below ahead_ go first.
      if (unmade_.empty() || unmade_.back() >= ahead_) return;
      slot = unmade_.back();
      unmade_.pop_back();
    }
    velsearch::SearchRoad* road = nullptr;
    try {
      road = Make(slot);
    } catch (...) {
      return;  // left for a request to make, which then says why it cannot
    }
    Release(slot, road);
  }
}

velsearch::SearchRoad* RoadPool::Make(size_t slot) {
  // Opening a dictionary reads its files: done outside the lock.
  std::unique_ptr<velsearch::SearchRoad> made;
  try {
    made = make_();
  } catch (...) {
    std::lock_guard<std::mutex> lock(mutex_);
    unmade_.push_back(slot);
    freed_.notify_one();  // a waiter may make it instead
    throw;
  }
  velsearch::SearchRoad* road = made.get();
  std::lock_guard<std::mutex> lock(mutex_);
  owned_.push_back(std::move(made));
  return road;
}

void RoadPool::Release(size_t slot, velsearch::SearchRoad* road) {
  t_last_road = {this, slot};
  slots_[slot].road.store(road);
  if (waiters_.load() > 0) {
    std::lock_guard<std::mutex> lock(mutex_);
    freed_.notify_one();
  }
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
