#include "search/vel_search_ctrl.h"

#include <cstdlib>
#include <cstring>
#include <exception>

#include "platform/codepage.h"
#include "platform/slots.h"
#include "platform/spare_room.h"
#include "search/local_query.h"
#include "search/result_reader.h"

namespace velsearch {
namespace {

// Input limits in bytes of the ANSI code page, and the units each argument is widened to.
constexpr size_t kPathLimit = 260;
constexpr size_t kOrderLimit = 99;
constexpr size_t kOrderUnits = 99;
constexpr size_t kZhuYinLimit = 9;
constexpr size_t kZhuYinUnits = 10;
constexpr size_t kPinYinLimit = 7;
constexpr size_t kPinYinUnits = 8;
constexpr size_t kJapanLimit = 20;
// The Japanese readings are cut to eight units whatever their byte count.
constexpr size_t kJapanUnits = 8;
constexpr size_t kVoiceLimit = 7;
constexpr size_t kVoiceUnits = 8;

// The disc-prompt code of a text block: read as UTF-16LE within the block's own length, up to
// its first NUL.
int32_t PromptCode(const Block& block) {
  std::u16string text;
  const auto* bytes = static_cast<const unsigned char*>(block.data());
  for (uint32_t i = 0; bytes != nullptr && i + 1 < block.size(); i += 2) {
    char16_t unit = static_cast<char16_t>(bytes[i] | (bytes[i + 1] << 8));
    if (unit == 0) break;
    text.push_back(unit);
  }
  if (text == DiscPrompt(1)) return -1;
  if (text == DiscPrompt(2)) return -2;
  return -3;
}

}  // namespace

Block Block::CopyOf(const void* bytes, size_t n) {
  if (n == 0 || n > UINT32_MAX) return Block();
  void* p = std::malloc(n);
  if (p == nullptr) return Block();
  std::memcpy(p, bytes, n);
  return Block(p, static_cast<uint32_t>(n));
}

std::u16string WidenArgument(std::string_view ansi, size_t max_units) {
  std::u16string text = platform::FromAnsi(ansi);
  if (text.size() > max_units) {
    text.resize(max_units);
    if (!text.empty() && text.back() >= 0xD800 && text.back() <= 0xDBFF) text.pop_back();
  }
  // The road receives a terminated text; a NUL byte in the argument ends it there.
  size_t nul = text.find(u'\0');
  if (nul != std::u16string::npos) text.resize(nul);
  return text;
}

CVelSearchCtrl::CVelSearchCtrl(std::unique_ptr<SearchRoad> road, bool network_road)
    : road_(std::move(road)), bNetworkRoad_(network_road) {}

CVelSearchCtrl::~CVelSearchCtrl() {
  // The consumer may still hold the address; clear it where the slot still exists.
  FreeLastBlock();
}

bool CVelSearchCtrl::Initial(std::string_view szPath) {
  if (!bNetworkRoad_ && szPath.size() > kPathLimit) return false;
  // Every call prepares the road afresh: the network road reads ServerIP and binds again, the
  // local road loads the config.ini of the folder it is given now.
  std::u16string path = bNetworkRoad_ ? std::u16string() : WidenArgument(szPath, kPathLimit);
  bool ok = false;
  try {
    ok = road_->Initial(path);
  } catch (const std::exception&) {
    ok = false;
  }
  // The local road fails only for an over-long path; what its engine found is its own affair.
  return bNetworkRoad_ ? ok : true;
}

void CVelSearchCtrl::ReleaseDocument() {
  // The room of a whole-dictionary document serves the next such search for a moment.
  if (held_) platform::SpareRoom::Give(std::move(*held_), held_->capacity() * sizeof(char16_t));
  held_.reset();
}

template <typename Call>
bool CVelSearchCtrl::RunSearch(Call&& call) {
  ReleaseDocument();
  velsearch::Document doc;
  bool ok = false;
  try {
    ok = call(&doc);
  } catch (const std::exception&) {
    ok = false;
  }
  if (!ok) return false;
  held_ = std::move(doc);
  dwRecordNo = held_ ? ParseResultLength(*held_) : 0;
  dwPageSize = held_ ? ParseResultNumber(*held_) : 0;
  return true;
}

bool CVelSearchCtrl::SearchWord(int16_t wcWord, int32_t dwTransform, int32_t dwLength, int32_t dwStart) {
  return RunSearch([&](velsearch::Document* doc) {
    return road_->SearchWord(static_cast<char16_t>(wcWord), dwTransform, dwStart, dwLength, doc);
  });
}

bool CVelSearchCtrl::SearchWordPage(int16_t wcWord1, int16_t wcWord2, int16_t wcWord3, int32_t dwTransform,
                                    int32_t dwLength, int32_t dwStart) {
  return RunSearch([&](velsearch::Document* doc) {
    return road_->SearchWordPage(static_cast<char16_t>(wcWord1), static_cast<char16_t>(wcWord2),
                                 static_cast<char16_t>(wcWord3), dwTransform, dwStart, dwLength, doc);
  });
}

bool CVelSearchCtrl::SearchOrder(std::string_view szOrder, int32_t bNew, int32_t dwStart, int32_t dwLength) {
  if (szOrder.size() > kOrderLimit) return false;
  ReleaseDocument();
  std::u16string text = WidenArgument(szOrder, kOrderUnits);
  return RunSearch([&](velsearch::Document* doc) { return road_->SearchOrder(text, bNew, dwStart, dwLength, doc); });
}

bool CVelSearchCtrl::SearchZhuYin(std::string_view szZhuYin, int32_t dwStart, int32_t dwLength) {
  if (szZhuYin.size() > kZhuYinLimit) return false;
  ReleaseDocument();
  std::u16string text = WidenArgument(szZhuYin, kZhuYinUnits);
  return RunSearch([&](velsearch::Document* doc) { return road_->SearchZhuYin(text, dwStart, dwLength, doc); });
}

bool CVelSearchCtrl::SearchZhuYinForigen(std::string_view szZhuYinEnCode, int32_t dwStart, int32_t dwLength) {
  // Unlike the other text searches, this one drops the held document before it looks at its
  // input.
  ReleaseDocument();
  std::optional<std::u16string> text = DecodeHexReading(szZhuYinEnCode);
  if (!text) return false;
  return RunSearch([&](velsearch::Document* doc) { return road_->SearchZhuYin(*text, dwStart, dwLength, doc); });
}

bool CVelSearchCtrl::SearchPinYin(std::string_view szPinYin, int32_t dwStart, int32_t dwLength) {
  if (szPinYin.size() > kPinYinLimit) return false;
  ReleaseDocument();
  std::u16string text = WidenArgument(szPinYin, kPinYinUnits);
  return RunSearch([&](velsearch::Document* doc) { return road_->SearchPinYin(text, dwStart, dwLength, doc); });
}

bool CVelSearchCtrl::SearchStroke(int16_t nStroke, int32_t bNew, int32_t dwStart, int32_t dwLength) {
  return RunSearch([&](velsearch::Document* doc) { return road_->SearchStroke(nStroke, bNew, dwStart, dwLength, doc); });
}

bool CVelSearchCtrl::SearchRadStroke(int16_t wcRad, int16_t nStartStroke, int16_t nEndStroke, int32_t bNew,
                                     int32_t dwStart, int32_t dwLength) {
  return RunSearch([&](velsearch::Document* doc) {
    return road_->SearchRadStroke(static_cast<char16_t>(wcRad), nStartStroke, nEndStroke, bNew, dwStart,
                                  dwLength, doc);
  });
}

bool CVelSearchCtrl::SearchYinDu(std::string_view szYinDu, int32_t dwStart, int32_t dwLength) {
  if (szYinDu.size() > kJapanLimit) return false;
  ReleaseDocument();
  std::u16string text = WidenArgument(szYinDu, kJapanUnits);
  return RunSearch([&](velsearch::Document* doc) { return road_->SearchYinDu(text, dwStart, dwLength, doc); });
}

bool CVelSearchCtrl::SearchXunDu(std::string_view szXunDu, int32_t dwStart, int32_t dwLength) {
  if (szXunDu.size() > kJapanLimit) return false;
  ReleaseDocument();
  std::u16string text = WidenArgument(szXunDu, kJapanUnits);
  return RunSearch([&](velsearch::Document* doc) { return road_->SearchXunDu(text, dwStart, dwLength, doc); });
}

bool CVelSearchCtrl::ExGetRecord(int32_t nRow) {
  return RunSearch([&](velsearch::Document* doc) { return road_->GetRecord(nRow, doc); });
}

// ---- readers of the held document ----

bool CVelSearchCtrl::GetFieldValue2(int32_t nResultNo, int16_t nFieldNo) {
  if (!held_) return false;
  FieldHit hit = FindFieldByResultNo(*held_, nResultNo, nFieldNo);
  if (hit.row_found) dwRowNo = hit.record_no;
  if (!hit.field_found) return false;
  wcFieldValue = platform::ToAnsi(hit.value);
  return true;
}

bool CVelSearchCtrl::GetFieldValue(int32_t nRowNo, int16_t nFieldNo) {
  if (!held_) return false;
  FieldHit hit = FindFieldByRecordNo(*held_, nRowNo, nFieldNo);
  if (!hit.field_found) return false;
  wcFieldValue = platform::ToAnsi(hit.value);
  return true;
}

bool CVelSearchCtrl::GetRad(int32_t nResultNo, int32_t bNew) {
  if (!held_) return false;
  FieldHit hit = FindFieldByResultNo(*held_, nResultNo, bNew ? 6 : 9);
  if (hit.row_found) dwRowNo = hit.record_no;
  std::string hex;
  if (!hit.field_found || !RadicalHex(hit.value, &hex)) return false;
  wcFieldValue = hex;
  return true;
}

bool CVelSearchCtrl::GetZhuYin(int32_t nResultNo, int16_t nIdx) {
  if (nIdx < 1 || nIdx > 4) return false;
  if (!held_) return false;
  FieldHit hit = FindFieldByResultNo(*held_, nResultNo, static_cast<int16_t>(15 + 2 * nIdx));
  if (hit.row_found) dwRowNo = hit.record_no;
  std::string hex;
  if (!hit.field_found || !ZhuYinHex(hit.value, &hex)) return false;
  wcFieldValue = hex;
  return true;
}

int32_t CVelSearchCtrl::GetUnicode(int32_t nResultNo) {
  if (!held_) return 0;
  FieldHit hit = FindFieldByResultNo(*held_, nResultNo, 1);
  if (hit.row_found) dwRowNo = hit.record_no;
  if (!hit.field_found) return 0;
  return FirstUnitOf(hit.value);
}

bool CVelSearchCtrl::GetJapanVoice(int16_t wcWord) {
  velsearch::Document reply;
  bool ok = false;
  try {
    ok = road_->GetJapanVoice(static_cast<char16_t>(wcWord), &reply);
  } catch (const std::exception&) {
    ok = false;
  }
  if (!ok) return false;
  std::string* props[] = {&wcJapanVoice1, &wcJapanVoice2, &wcJapanVoice3, &wcJapanVoice4};
  for (int i = 0; i < 4; ++i) {
    std::u16string_view value = reply ? FirstFieldValue(*reply, static_cast<int16_t>(i + 2)) : std::u16string_view();
    *props[i] = platform::ToAnsi(value);
  }
  return true;
}

// ---- buffer hand-off ----

void CVelSearchCtrl::FreeLastBlock() {
  const bool named = nResult != 0;
  if (last_block_ != nullptr) {
    // Nothing reads a slot outside a hand-off, but a cleared slot cannot be read by mistake.
    platform::TakeBackBlock(last_slot_, last_block_);
    std::free(last_block_);
    last_block_ = nullptr;
    last_slot_ = 0;
    nResult = 0;
  }
  if (named && nLength != 0) nLength = 0;
}

bool CVelSearchCtrl::HandOut(int32_t slot, Block block) {
  const size_t size = block.size();
  void* data = block.release();
  // The consumer bounds its reads by this size whatever length its host passes along. A slot
  // that went away during the road's call takes nothing: the block is freed, not kept.
  if (!platform::PutBlock(slot, data, size)) {
    std::free(data);
    return false;
  }
  nLength = static_cast<int32_t>(size);
  last_block_ = data;
  last_slot_ = slot;
  nResult = slot;
  return true;
}

bool CVelSearchCtrl::GetImageBuff(int32_t nIndex, int32_t bHeader, int32_t slot, int32_t) {
  if (!platform::SlotExists(slot)) return false;
  FreeLastBlock();
  ImageReply reply;
  try {
    reply = road_->GetImage(nIndex, bHeader != 0);
  } catch (const std::exception&) {
    reply = ImageReply();
  }
  platform::ClearSlot(slot);
  switch (reply.kind) {
    case ImageReply::kImage:
      if (reply.block.empty()) return false;
      return HandOut(slot, std::move(reply.block));
    case ImageReply::kText:
      nLength = PromptCode(reply.block);
      return false;  // the text is freed with the reply and was never in the slot
    case ImageReply::kNothing:
      return false;
  }
  return false;
}

bool CVelSearchCtrl::GetHeadBuff(int32_t nRow, int32_t bNew, int32_t slot, int32_t) {
  if (!platform::SlotExists(slot)) return false;
  FreeLastBlock();
  Block block;
  bool ok = false;
  try {
    ok = road_->GetHeadBuff(nRow, bNew, &block);
  } catch (const std::exception&) {
    ok = false;
  }
  platform::ClearSlot(slot);
  if (!ok || block.empty()) return false;
  return HandOut(slot, std::move(block));
}

bool CVelSearchCtrl::GetVoiceBuff(std::string_view wcVoice, int32_t slot, int32_t) {
  if (wcVoice.size() > kVoiceLimit) return false;
  if (!platform::SlotExists(slot)) return false;
  FreeLastBlock();
  std::u16string reading = WidenArgument(wcVoice, kVoiceUnits);
  Block block;
  bool ok = false;
  try {
    ok = road_->GetVoiceBuff(reading, &block);
  } catch (const std::exception&) {
    ok = false;
  }
  platform::ClearSlot(slot);
  if (!ok) return false;
  // A reading without a recording is a success with a null slot and no bytes.
  return HandOut(slot, std::move(block));
}

}  // namespace velsearch
