/*
 * Keeps the message texts in one constant array, which MainString searches from the front by
 * number and RegisterMainStrings converts to entries for the platform's string registry, so an
 * edit to the array reaches both.
 */
#include "resources/strings.h"

#include <vector>

#include "platform/string_table.h"

namespace resources {
namespace {

struct Entry {
  int id;
  // Views a literal, so it stays valid for the whole run; registration passes on only the pointer,
  // without the length, so the text must end in NUL.
  std::u16string_view text;
};

// Numbers without a text (127, 128, 142-146, ...) are simply absent.
constexpr Entry kTable[] = {
    {101, u"Tovask字典"},
    {102, u"輸入漢字查詢"},
    {103, u"部首和筆畫查詢"},
    {104, u"注音和聲調查詢"},
    {105, u"書寫順序查詢"},
    {106, u"發聲"},
    {107, u"列印"},
    {108, u"複製影像"},
    {109, u"放大"},
    {110, u"縮小"},
    {111, u"上一頁"},
    {112, u"上一字"},
    {113, u"上一頁"},
    {114, u"下一頁"},
    {115, u"下一字"},
    {116, u"下一頁"},
    {117, u"輔助說明"},
    {118, u"退出輔助說明"},
    {119, u"視窗最小化"},
    {120, u"離開"},
    {121, u"顯示查詢結果"},
    {122, u"顯示單字訊息"},
    {123, u"顯示原頁"},
    {124, u"單擊顯示單字信息"},
    {125, u"點擊輔助說明按鈕，退出輔助說明"},
    {126, u"沒有這樣的字"},
    {129, u"查詢結果數為:  "},
    {130, u"當前頁數為: "},
    {131, u"沒有查到這樣的漢字"},
    {132, u"請輸入漢字"},
    {133, u"請選擇部首輸入筆畫數"},
    {134, u"請輸入總筆畫數"},
    {135, u"請輸入拼音或注音"},
    {136, u"請輸入筆順"},
    {137, u"輕聲(˙)"},
    {138, u"陰平(一)"},
    {139, u"陽平(ˊ)"},
    {140, u"上聲(ˇ)"},
    {141, u"去聲(ˋ)"},
    {147, u"請正確輸入總筆畫數"},
    {148, u"請正確輸入筆畫數"},
    {149, u"版權"},
    {150, u"瀏覽原書"},
    {151, u"雙擊放大顯示"},
    {152, u"雙擊恢復單字訊息"},
    {153, u"用戶名："},
    {155, u"版本號："},
    {156, u"未安裝聲卡"},
    {160, u"Tovask字典初始化失敗"},
    {163, u"伺服器位址："},
};

}  // namespace

std::u16string_view MainString(int id) {
  for (const Entry& e : kTable)
    if (e.id == id) return e.text;
  // Gaps such as 127 end here, and ForEachMainString skips a number on this empty result.
  return {};
}

void RegisterMainStrings() {
  // A local static's initializer runs once, even with concurrent first calls, so later calls
  // register nothing.
  static const bool done = [] {
    // Static, so the entries remain alive after the lambda returns.
    static std::vector<platform::StringEntry> entries;
    for (const Entry& e : kTable)
      entries.push_back({static_cast<uint32_t>(e.id), e.text.data()});  // literals end in NUL
    platform::RegisterStrings(kMainStringLanguage, entries);
    return true;
  }();
  (void)done;
}

}  // namespace resources
