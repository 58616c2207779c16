// The three controls as the main program sees them: the search control, a display control
// instance and the sound control, each reduced to the members the program calls. The program
// reaches the real controls only by DISPID through the automation layer; adapters implement these
// interfaces over it, and tests implement them with recording fakes.
#ifndef ETOVASK_MAIN_CONTROLS_H_
#define ETOVASK_MAIN_CONTROLS_H_

#include <cstdint>
#include <string>

namespace mainlogic {

class SearchControl {
 public:
  virtual ~SearchControl() = default;

  virtual bool SearchWord(int16_t wcWord, int32_t dwTransform, int32_t dwLength, int32_t dwStart) = 0;
  virtual bool SearchOrder(const std::u16string& szOrder, bool bNew, int32_t dwStart, int32_t dwLength) = 0;
  virtual bool SearchPinYin(const std::u16string& szPinYin, int32_t dwStart, int32_t dwLength) = 0;
  virtual bool SearchZhuYin(const std::u16string& szZhuYin, int32_t dwStart, int32_t dwLength) = 0;
  virtual bool SearchRadStroke(int16_t wcRad, int16_t nStartStroke, int16_t nEndStroke, bool bNew,
                               int32_t dwStart, int32_t dwLength) = 0;
  virtual bool SearchStroke(int16_t nStroke, bool bNew, int32_t dwStart, int32_t dwLength) = 0;

  virtual bool GetFieldValue2(int32_t nResultNo, int16_t nFieldNo) = 0;
  virtual bool ExGetRecord(int32_t nRow) = 0;
  virtual bool GetRad(int32_t nResultNo, bool bNew) = 0;
  virtual bool GetImageBuff(int32_t nIndex, bool bHeader, int32_t nResult, int32_t nLength) = 0;
  virtual bool GetHeadBuff(int32_t nRow, bool bNew, int32_t nResult, int32_t nLength) = 0;
  virtual bool GetVoiceBuff(const std::u16string& wcVoice, int32_t nResult, int32_t nLength) = 0;

  virtual int32_t dwRecordNo() = 0;
  virtual std::u16string wcFieldValue() = 0;
  virtual int32_t dwRowNo() = 0;
  virtual int32_t nResult() = 0;
  virtual int32_t nLength() = 0;
};

class DisplayControl {
 public:
  virtual ~DisplayControl() = default;
  virtual int32_t MyGetBuffAddress() = 0;
  virtual bool MyDispTovaskImage(int32_t nResult, int32_t nLength) = 0;
  virtual bool MyDispHeader(int32_t nResult, int32_t nLength) = 0;
  virtual bool MySetDispMode(int16_t nMode) = 0;
  virtual bool MySetBKColor(int16_t r, int16_t g, int16_t b) = 0;
  virtual void MyReDraw() = 0;
  virtual bool MyPrintImage() = 0;
  virtual bool MyCopy() = 0;
};

class SoundControl {
 public:
  virtual ~SoundControl() = default;
  virtual int32_t MyGetBuffAddress() = 0;
  virtual bool MyPronounce(int32_t nResult, int32_t nLength) = 0;
  virtual bool MyCheckSoundCard() = 0;
};

// Display modes of the display control.
enum : int16_t { kModeMagnifier = -1, kModeStretch = 0, kModePanRight = 1, kModePanCentre = 2 };

}  // namespace mainlogic

#endif  // ETOVASK_MAIN_CONTROLS_H_
