// The controls' interfaces over the automation layer: every call goes by DISPID, with the
// arguments in the method's own order and types, as the controls' dispatch maps declare them.
// A call the control does not answer (an unknown member, a wrong type) counts as a failure.
#ifndef ETOVASK_MAIN_CONTROL_ADAPTERS_H_
#define ETOVASK_MAIN_CONTROL_ADAPTERS_H_

#include "main/controls.h"
#include "platform/automation.h"

namespace mainlogic {

inline constexpr char kSearchProgId[] = "VELSEARCH.VelSearchCtrl.1";
inline constexpr char kDisplayProgId[] = "VELDISP.VelDispCtrl.1";
inline constexpr char kSoundProgId[] = "VELPLAY.VelPlayCtrl.1";

// DISPIDs of the search control.
enum SearchDispid : platform::DISPID {
  kDispidRecordNo = 1, kDispidPageSize = 2, kDispidFieldValue = 3, kDispidRowNo = 4,
  kDispidResult = 5, kDispidLength = 6, kDispidSearchWord = 11, kDispidSearchOrder = 12,
  kDispidInitial = 13, kDispidSearchZhuYin = 14, kDispidGetFieldValue2 = 15,
  kDispidExGetRecord = 17, kDispidSearchPinYin = 18, kDispidGetImageBuff = 19,
  kDispidGetHeadBuff = 20, kDispidSearchStroke = 21, kDispidGetVoiceBuff = 22, kDispidGetRad = 23,
  kDispidSearchRadStroke = 26,
};

// DISPIDs of the display control.
enum DisplayDispid : platform::DISPID {
  kDispidSetSize = 1, kDispidReDraw = 2, kDispidSetDispMode = 3, kDispidPrintImage = 4,
  kDispidDispTovaskImage = 5, kDispidDispGetBuffAddress = 6, kDispidDispHeader = 7,
  kDispidSetBKColor = 8, kDispidSetMagnifierSize = 9, kDispidCopy = 10,
};

// DISPIDs of the sound control.
enum SoundDispid : platform::DISPID {
  kDispidSoundGetBuffAddress = 1, kDispidPronounce = 2, kDispidCheckSoundCard = 3,
};

class AutomationSearch : public SearchControl {
 public:
  explicit AutomationSearch(platform::ControlObject& control) : c_(control) {}

  bool Initial(const std::u16string& szPath);

  bool SearchWord(int16_t wcWord, int32_t dwTransform, int32_t dwLength, int32_t dwStart) override;
  bool SearchOrder(const std::u16string& szOrder, bool bNew, int32_t dwStart, int32_t dwLength) override;
  bool SearchPinYin(const std::u16string& szPinYin, int32_t dwStart, int32_t dwLength) override;
  bool SearchZhuYin(const std::u16string& szZhuYin, int32_t dwStart, int32_t dwLength) override;
  bool SearchRadStroke(int16_t wcRad, int16_t nStartStroke, int16_t nEndStroke, bool bNew,
                       int32_t dwStart, int32_t dwLength) override;
  bool SearchStroke(int16_t nStroke, bool bNew, int32_t dwStart, int32_t dwLength) override;
  bool GetFieldValue2(int32_t nResultNo, int16_t nFieldNo) override;
  bool ExGetRecord(int32_t nRow) override;
  bool GetRad(int32_t nResultNo, bool bNew) override;
  bool GetImageBuff(int32_t nIndex, bool bHeader, int32_t nResult, int32_t nLength) override;
  bool GetHeadBuff(int32_t nRow, bool bNew, int32_t nResult, int32_t nLength) override;
  bool GetVoiceBuff(const std::u16string& wcVoice, int32_t nResult, int32_t nLength) override;
  int32_t dwRecordNo() override;
  std::u16string wcFieldValue() override;
  int32_t dwRowNo() override;
  int32_t nResult() override;
  int32_t nLength() override;

 private:
  platform::ControlObject& c_;
};

class AutomationDisplay : public DisplayControl {
 public:
  explicit AutomationDisplay(platform::ControlObject& control) : c_(control) {}
  int32_t MyGetBuffAddress() override;
  bool MyDispTovaskImage(int32_t nResult, int32_t nLength) override;
  bool MyDispHeader(int32_t nResult, int32_t nLength) override;
  bool MySetDispMode(int16_t nMode) override;
  bool MySetBKColor(int16_t r, int16_t g, int16_t b) override;
  void MyReDraw() override;
  bool MyPrintImage() override;
  bool MyCopy() override;
  bool MySetSize(int16_t w, int16_t h);

 private:
  platform::ControlObject& c_;
};

class AutomationSound : public SoundControl {
 public:
  explicit AutomationSound(platform::ControlObject& control) : c_(control) {}
  int32_t MyGetBuffAddress() override;
  bool MyPronounce(int32_t nResult, int32_t nLength) override;
  bool MyCheckSoundCard() override;

 private:
  platform::ControlObject& c_;
};

// Stands in when the sound control cannot be created: there is no sound device.
class NoSound : public SoundControl {
 public:
  int32_t MyGetBuffAddress() override { return 0; }
  bool MyPronounce(int32_t, int32_t) override { return false; }
  bool MyCheckSoundCard() override { return false; }
};

}  // namespace mainlogic

#endif  // ETOVASK_MAIN_CONTROL_ADAPTERS_H_
