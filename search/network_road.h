// The network road: every request goes to the dictionary server through the process's one
// binding. Every failure of the connection is a plain failure of the request.
#ifndef ETOVASK_SEARCH_NETWORK_ROAD_H_
#define ETOVASK_SEARCH_NETWORK_ROAD_H_

#include <string>

#include "search/search_road.h"

namespace search_rpc {
class SearchServerClient;
}

namespace velsearch {

class NetworkRoad : public SearchRoad {
 public:
  NetworkRoad();
  ~NetworkRoad() override;

  // Reads ServerIP from the userinfo.ini of the install folder (RootPath). False when either is
  // missing or empty.
  static bool ReadServerAddress(std::string* address);

  bool Initial(std::u16string_view path) override;
  bool SearchWord(char16_t word, int32_t transform, int32_t start, int32_t length, Document* doc) override;
  bool SearchWordPage(char16_t w1, char16_t w2, char16_t w3, int32_t transform, int32_t start, int32_t length,
                      Document* doc) override;
  bool SearchOrder(std::u16string_view order, int32_t bNew, int32_t start, int32_t length, Document* doc) override;
  bool SearchZhuYin(std::u16string_view reading, int32_t start, int32_t length, Document* doc) override;
  bool SearchPinYin(std::u16string_view reading, int32_t start, int32_t length, Document* doc) override;
  bool SearchStroke(int16_t strokes, int32_t bNew, int32_t start, int32_t length, Document* doc) override;
  bool SearchRadStroke(char16_t radical, int16_t first, int16_t last, int32_t bNew, int32_t start, int32_t length,
                       Document* doc) override;
  bool SearchYinDu(std::u16string_view reading, int32_t start, int32_t length, Document* doc) override;
  bool SearchXunDu(std::u16string_view reading, int32_t start, int32_t length, Document* doc) override;
  bool GetRecord(int32_t record_no, Document* doc) override;
  bool GetJapanVoice(char16_t character, Document* doc) override;
  ImageReply GetImage(int32_t index, bool entry_image) override;
  bool GetHeadBuff(int32_t index, int32_t bNew, Block* block) override;
  bool GetVoiceBuff(std::u16string_view reading, Block* block) override;

  std::string szServerAddress;
};

}  // namespace velsearch

#endif  // ETOVASK_SEARCH_NETWORK_ROAD_H_
