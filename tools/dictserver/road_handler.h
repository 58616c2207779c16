// The dictionary server's answers: every procedure of SearchServer handed to a search road (the
// local engine over a dictionary folder), with the road's documents, blocks and disc prompts
// turned into replies the way the control reads them.
#ifndef ETOVASK_TOOLS_DICTSERVER_ROAD_HANDLER_H_
#define ETOVASK_TOOLS_DICTSERVER_ROAD_HANDLER_H_

#include <atomic>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#include "search/rpc/rpc_server.h"
#include "search/search_road.h"

namespace dictserver {

// Roads for concurrent requests. A road's engine keeps state per query (open databases, disc
// checks) and is not re-entrant, so each request leases a road of its own: up to `max` roads are
// made on demand, and a request waits while all are busy.
class RoadPool {
 public:
  using Factory = std::function<std::unique_ptr<velsearch::SearchRoad>()>;

  // One borrowed road, which must outlive the pool: requests take turns.
  explicit RoadPool(velsearch::SearchRoad* only);
  // Up to `max` roads, of which MakeAll makes the first `ahead` (all when 0).
  RoadPool(Factory make, size_t max, size_t ahead = 0);

  class Lease {
   public:
    Lease(RoadPool* pool, size_t slot, velsearch::SearchRoad* road)
        : pool_(pool), slot_(slot), road_(road) {}
    Lease(const Lease&) = delete;
    Lease& operator=(const Lease&) = delete;
    ~Lease() { pool_->Release(slot_, road_); }
    velsearch::SearchRoad* operator->() const { return road_; }

   private:
    RoadPool* pool_;
    size_t slot_;
    velsearch::SearchRoad* road_;
  };

  Lease Acquire();
  // Makes the roads to be made ahead that are not made yet, one after another, each left idle
  // for requests to take. A request that makes a road waits while it reads the dictionary's
  // files, hundreds of milliseconds on a busy machine; made ahead, no request does. For a
  // thread of its own.
  void MakeAll();

 private:
  // A road's place while it is idle. Every road made has a slot of its own, which holds it while
  // it is idle and nullptr while a request has it (or before it is made); taking a road is one
  // exchange on its slot. Slots sit on lines of their own, so that a thread taking back the road
  // it gave back last writes no line that the other requests' threads use.
  struct alignas(64) Slot {
    std::atomic<velsearch::SearchRoad*> road{nullptr};
  };

  void Release(size_t slot, velsearch::SearchRoad* road);
  // Makes the road of `slot`, taken off unmade_, without the lock; on failure puts the slot
  // back (for a waiter to make) and throws.
  velsearch::SearchRoad* Make(size_t slot);
  // Takes an idle road, the thread's last one first; false when none is idle.
  bool TakeIdle(size_t* slot, velsearch::SearchRoad** road);
  bool TakeSlot(size_t slot, velsearch::SearchRoad** road);

  Factory make_;
  const size_t max_;
  const size_t ahead_;
  std::unique_ptr<Slot[]> slots_;
  // Requests waiting for a road; a road given back wakes one only when there are any.
  std::atomic<int> waiters_{0};
  std::mutex mutex_;  // guards what follows, and the waits
  std::condition_variable freed_;
  std::vector<size_t> unmade_;  // slots whose road is still to be made
  std::vector<std::unique_ptr<velsearch::SearchRoad>> owned_;
};

class RoadHandler : public search_rpc::SearchServerHandler {
 public:
  // The road must outlive the handler; requests take turns on it.
  explicit RoadHandler(velsearch::SearchRoad* road) : pool_(road) {}
  // Requests run side by side on up to `max` roads made by `make`, `ahead` of them made ahead
  // (all when 0).
  RoadHandler(RoadPool::Factory make, size_t max, size_t ahead = 0)
      : pool_(std::move(make), max, ahead) {}

  // Opens the first road now rather than at the first request.
  void Warm() { auto road = pool_.Acquire(); }
  // Opens the other roads too (see RoadPool::MakeAll).
  void WarmAll() { pool_.MakeAll(); }

  bool RemoteSearchZhuYin(const std::u16string& reading, int32_t start, int32_t length,
                          search_rpc::TextReply* reply) override;
  bool RemoteSearchPinYin(const std::u16string& reading, int32_t start, int32_t length,
                          search_rpc::TextReply* reply) override;
  bool RemoteSearchOrder(const std::u16string& order, uint8_t bNew, int32_t start,
                         int32_t length, search_rpc::TextReply* reply) override;
  bool RemoteSearchWord(int16_t wcWord, int32_t dwTransform, int32_t start, int32_t length,
                        search_rpc::TextReply* reply) override;
  bool RemoteGetHeadBuff(int32_t nRow, uint8_t bNew, search_rpc::ByteReply* reply) override;
  bool RemoteGetRecord(int32_t nRow, search_rpc::TextReply* reply) override;
  bool RemoteGetImageBuffHeader(int32_t nIndex, search_rpc::ByteReply* reply) override;
  bool RemoteGetImageBuff(int32_t nIndex, search_rpc::ByteReply* reply) override;
  bool RemoteSearchStroke(int16_t nStroke, uint8_t bNew, int32_t start, int32_t length,
                          search_rpc::TextReply* reply) override;
  bool RemoteGetVoiceBuff(const std::u16string& reading, search_rpc::ByteReply* reply) override;
  bool RemoteSearchRadStroke(int16_t wcRad, int16_t nStartStroke, int16_t nEndStroke,
                             uint8_t bNew, int32_t start, int32_t length,
                             search_rpc::TextReply* reply) override;
  bool RemoteGetJapanVoice(int16_t wcWord, search_rpc::TextReply* reply) override;
  bool RemoteSearchYinDu(const std::u16string& reading, int32_t start, int32_t length,
                         search_rpc::TextReply* reply) override;
  bool RemoteSearchXunDu(const std::u16string& reading, int32_t start, int32_t length,
                         search_rpc::TextReply* reply) override;
  bool RemoteSearchWordPage(int16_t wcWord1, int16_t wcWord2, int16_t wcWord3,
                            int32_t dwTransform, int32_t start, int32_t length,
                            search_rpc::TextReply* reply) override;

 private:
  RoadPool pool_;
};

}  // namespace dictserver

#endif  // ETOVASK_TOOLS_DICTSERVER_ROAD_HANDLER_H_
