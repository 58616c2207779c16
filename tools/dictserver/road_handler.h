// The dictionary server's answers: every procedure of SearchServer handed to a search road (the
// local engine over a dictionary folder), with the road's documents, blocks and disc prompts
// turned into replies the way the control reads them.
#ifndef ETOVASK_TOOLS_DICTSERVER_ROAD_HANDLER_H_
#define ETOVASK_TOOLS_DICTSERVER_ROAD_HANDLER_H_

#include <mutex>

#include "search/rpc/rpc_server.h"
#include "search/search_road.h"

namespace dictserver {

class RoadHandler : public search_rpc::SearchServerHandler {
 public:
  // The road must outlive the handler. It is called by one request at a time.
  explicit RoadHandler(velsearch::SearchRoad* road) : road_(road) {}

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
  // The engine keeps state per query (open databases, disc checks) and is not re-entrant.
  std::mutex mutex_;
  velsearch::SearchRoad* road_;
};

}  // namespace dictserver

#endif  // ETOVASK_TOOLS_DICTSERVER_ROAD_HANDLER_H_
