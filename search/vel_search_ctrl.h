// The search control: the one way into the dictionary. It runs every search on its road, keeps
// the answer as its held document, reads single values out of it for its caller, and hands
// images and sounds to the display and sound controls through their buffer slots.
//
// Text arguments and text properties are bytes in the system's ANSI code page (the automation
// glue converts them from and to the host's UTF-16); input limits count those bytes.
#ifndef ETOVASK_SEARCH_VEL_SEARCH_CTRL_H_
#define ETOVASK_SEARCH_VEL_SEARCH_CTRL_H_

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "search/search_road.h"

namespace velsearch {

class CVelSearchCtrl {
 public:
  CVelSearchCtrl(std::unique_ptr<SearchRoad> road, bool network_road);
  ~CVelSearchCtrl();
  CVelSearchCtrl(const CVelSearchCtrl&) = delete;
  CVelSearchCtrl& operator=(const CVelSearchCtrl&) = delete;

  bool bNetworkRoad() const { return bNetworkRoad_; }

  // Properties (all writable by the host; a write changes nothing else).
  int32_t dwRecordNo = 0;
  int32_t dwPageSize = 0;
  std::string wcFieldValue;
  int32_t dwRowNo = 0;
  int32_t nResult = 0;
  int32_t nLength = 0;
  std::string wcJapanVoice1, wcJapanVoice2, wcJapanVoice3, wcJapanVoice4;

  bool Initial(std::string_view szPath);

  bool SearchWord(int16_t wcWord, int32_t dwTransform, int32_t dwLength, int32_t dwStart);
  bool SearchWordPage(int16_t wcWord1, int16_t wcWord2, int16_t wcWord3, int32_t dwTransform,
                      int32_t dwLength, int32_t dwStart);
  bool SearchOrder(std::string_view szOrder, int32_t bNew, int32_t dwStart, int32_t dwLength);
  bool SearchZhuYin(std::string_view szZhuYin, int32_t dwStart, int32_t dwLength);
  bool SearchZhuYinForigen(std::string_view szZhuYinEnCode, int32_t dwStart, int32_t dwLength);
  bool SearchPinYin(std::string_view szPinYin, int32_t dwStart, int32_t dwLength);
  bool SearchStroke(int16_t nStroke, int32_t bNew, int32_t dwStart, int32_t dwLength);
  bool SearchRadStroke(int16_t wcRad, int16_t nStartStroke, int16_t nEndStroke, int32_t bNew,
                       int32_t dwStart, int32_t dwLength);
  bool SearchYinDu(std::string_view szYinDu, int32_t dwStart, int32_t dwLength);
  bool SearchXunDu(std::string_view szXunDu, int32_t dwStart, int32_t dwLength);
  bool ExGetRecord(int32_t nRow);

  bool GetFieldValue2(int32_t nResultNo, int16_t nFieldNo);
  bool GetFieldValue(int32_t nRowNo, int16_t nFieldNo);
  bool GetRad(int32_t nResultNo, int32_t bNew);
  bool GetZhuYin(int32_t nResultNo, int16_t nIdx);
  int32_t GetUnicode(int32_t nResultNo);
  bool GetJapanVoice(int16_t wcWord);

  // `slot` is the consumer's slot handle; the caller's length argument is never written.
  bool GetImageBuff(int32_t nIndex, int32_t bHeader, int32_t slot, int32_t ignored_length);
  bool GetHeadBuff(int32_t nRow, int32_t bNew, int32_t slot, int32_t ignored_length);
  bool GetVoiceBuff(std::string_view wcVoice, int32_t slot, int32_t ignored_length);

  // For tests: whether a document is held, and its text.
  bool HasDocument() const { return held_.has_value(); }
  std::u16string_view HeldDocument() const { return held_ ? std::u16string_view(*held_) : std::u16string_view(); }

 private:
  // The frame every search method shares once its input is accepted and converted: run the
  // road's call with the held document already dropped, keep what it delivers, set the counts.
  template <typename Call>
  bool RunSearch(Call&& call);
  void ReleaseDocument();
  void FreeLastBlock();
  // Puts the block in the slot with its size and keeps it as the last block; false (the block
  // freed) when the slot is gone.
  bool HandOut(int32_t slot, Block block);

  std::unique_ptr<SearchRoad> road_;
  const bool bNetworkRoad_;

  std::optional<std::u16string> held_;

  // The block handed out last and the slot it went to. Kept apart from the writable nResult,
  // so that freeing never depends on what a host wrote there.
  void* last_block_ = nullptr;
  int32_t last_slot_ = 0;
};

// The ANSI argument widened to UTF-16, at most `max_units` units (a surrogate pair is never cut).
std::u16string WidenArgument(std::string_view ansi, size_t max_units);

}  // namespace velsearch

#endif  // ETOVASK_SEARCH_VEL_SEARCH_CTRL_H_
