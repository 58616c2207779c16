/*
 * Holds the message texts of setup and UnInstall in three languages and looks them up by number.
 * Table picks one array by tool and language, Find scans it for the id, and LoadToolString repeats
 * that over a fixed order of fallback languages until a text turns up. ToolStringPresent asks
 * about one language alone, without the fallback. The arrays are constants and nothing here keeps
 * state, so the calls need no order or setup.
 */
#include "install/install_strings.h"

#include <span>

namespace install {
namespace {

using platform::StringEntry;

// Ids have gaps, and an id is matched by value, not by position, so entries can be added without
// renumbering. Id 29, which both Chinese setup tables have, is absent here, so an English lookup
// of it falls through to the Traditional Chinese text. Texts with %s are patterns to be filled in.
// Id 33 has three of them: the medium, the reason, and the path inside the sample cp command. A
// new translation must keep their number and order, since plain %s markers are filled by position.
constexpr StringEntry kSetupEnUs[] = {
    {1, u"You can't install this software without administrator privileges!"},
    {2, u"E-version of Tovask Dictionary"},
    {3, u"You want to reinstall e-Tovask Dictionary?"},
    {4, u"Exit?"},
    {5, u"Failed to initialize"},
    {6, u"Change the Color conversion of your display adapter to 15 bpp or above"},
    {7, u"Please set the desktop area to 800 x 600 pixels"},
    {8, u"Restart your computer to finish the installation"},
    {12, u"Duplicating the file failed"},
    {13, u"Uninstall e-Tovask"},
    {14, u"Configuration"},
    {15, u"Can not find the Startup Menu"},
    {16, u"e-Tovask server"},
    {17, u"Uninstall e-Tovask server"},
    {18, u"Free space on this disk is scarce!"},
    {20, u"Please input the users name"},
    {24, u"Improper file path"},
    {25, u"Illegitimate driver"},
    {26, u"Please input the correct installation path"},
    {30, u"For administrators: run  sudo \"%s\"  in a terminal"},
    {31, u"Setup finished, but some steps failed; they are shown on the terminal."},
    {32, u"UnInstall is running, so setup has changed nothing. Run setup again once UnInstall has "
         u"finished."},
    {33, u"The install medium %s is refused: %s\n\nUsers other than root could change what setup "
         u"copies from it and runs as root. Copy the medium into a folder of root's (for example: "
         u"sudo cp -r \"%s\" /root/TovaskMedium) and run setup from that copy."},
    {34, u"A file on the install medium is refused: %s\n\nSetup has changed nothing. Every file "
         u"setup copies must be a regular file (not a link) that only root can change, and every "
         u"listed file must be there. Lay the medium out again, or copy it into a folder of "
         u"root's, and run setup from there."},
    {35, u"Setup cannot take the lock it shares with UnInstall, so it has changed nothing: %s\n\n"
         u"The lock must lie in a folder only root can write."},
};

// Carries the same ids as the Simplified Chinese setup table. As the fallback tries this table
// before that one, an id missing in English is shown from here unless Simplified Chinese was the
// language asked for.
constexpr StringEntry kSetupZhTw[] = {
    {1, u"您沒有系統管理員權限，無法安裝本軟件！"},
    {2, u"Tovask字典電子版"},
    {3, u"您要重新安裝Tovask字典嗎？"},
    {4, u"退出嗎？"},
    {5, u"初始化失敗"},
    {6, u"請將顯示卡的色彩設為15位或以上"},
    {7, u"請將桌面區域設為800 x 600像素"},
    {8, u"請重新啟動電腦以完成安裝"},
    {12, u"複製文件失敗"},
    {13, u"移除Tovask字典"},
    {14, u"Tovask字典配置程序"},
    {15, u"找不到開始菜單"},
    {16, u"Tovask字典服務器"},
    {17, u"移除Tovask字典伺服器"},
    {18, u"磁碟剩餘空間不足！"},
    {20, u"請輸入用戶名"},
    {24, u"文件路徑不正確"},
    {25, u"無效的磁碟機"},
    {26, u"請輸入正確的安裝路徑"},
    {29, u"安裝程序讀取用戶信息文件失敗"},
    {30, u"系統管理員請在終端機中執行  sudo \"%s\""},
    {31, u"安裝已結束，但有些步驟失敗；詳情顯示在終端機上。"},
    {32, u"移除程式正在執行，安裝程式未做任何更改。請在移除程式結束後再執行安裝程式。"},
    {33, u"安裝媒體 %s 不被接受：%s\n\n系統管理員以外的用戶可以更改安裝程式從中複製並以系統管理員身分執行的檔案。"
         u"請把安裝媒體複製到屬於 root 的資料夾（例如：sudo cp -r \"%s\" /root/TovaskMedium），"
         u"再從該副本執行安裝程式。"},
    {34, u"安裝媒體上的檔案不被接受：%s\n\n安裝程式未做任何更改。安裝程式複製的每個檔案都必須是只有 root "
         u"能更改的一般檔案（不是連結），且清單列出的每個檔案都必須存在。請重新製作安裝媒體，或把它複製到屬於 "
         u"root 的資料夾，再從那裡執行安裝程式。"},
    {35, u"安裝程式無法取得與移除程式共用的鎖，因此未做任何更改：%s\n\n這個鎖必須位於只有 root 能寫入的資料夾中。"},
};

// Last in the fallback order, so for a reader of another language a text is taken from here only
// when the English and Traditional Chinese tables both lack the id.
constexpr StringEntry kSetupZhCn[] = {
    {1, u"您没有系统管理员权限，无法安装本软件！"},
    {2, u"Tovask字典电子版"},
    {3, u"您要重新安装Tovask字典吗？"},
    {4, u"退出吗？"},
    {5, u"初始化失败"},
    {6, u"请将显示卡的色彩设为15位或以上"},
    {7, u"请将桌面区域设为800 x 600像素"},
    {8, u"请重新启动计算机以完成安装"},
    {12, u"复制文件失败"},
    {13, u"卸载Tovask字典"},
    {14, u"Tovask字典配置程序"},
    {15, u"找不到开始菜单"},
    {16, u"Tovask字典服务器"},
    {17, u"卸载Tovask字典服务器"},
    {18, u"磁盘剩余空间不足！"},
    {20, u"请输入用户名"},
    {24, u"文件路径不正确"},
    {25, u"无效的驱动器"},
    {26, u"请输入正确的安装路径"},
    {29, u"安装程序读取用户信息文件失败"},
    {30, u"系统管理员请在终端中运行  sudo \"%s\""},
    {31, u"安装已结束，但有些步骤失败；详情显示在终端上。"},
    {32, u"卸载程序正在运行，安装程序未做任何更改。请在卸载程序结束后再运行安装程序。"},
    {33, u"安装介质 %s 不被接受：%s\n\n系统管理员以外的用户可以更改安装程序从中复制并以系统管理员身份运行的文件。"
         u"请把安装介质复制到属于 root 的文件夹（例如：sudo cp -r \"%s\" /root/TovaskMedium），"
         u"再从该副本运行安装程序。"},
    {34, u"安装介质上的文件不被接受：%s\n\n安装程序未做任何更改。安装程序复制的每个文件都必须是只有 root "
         u"能更改的普通文件（不是链接），且列表列出的每个文件都必须存在。请重新制作安装介质，或把它复制到属于 "
         u"root 的文件夹，再从那里运行安装程序。"},
    {35, u"安装程序无法取得与卸载程序共用的锁，因此未做任何更改：%s\n\n这个锁必须位于只有 root 能写入的文件夹中。"},
};

// Numbered separately from setup's tables: id 2 is the product title there and the uninstall title
// here, so an id means nothing without its StringTable. Ids 16 and 17 report the same failure, but
// 16 sends the reader to the terminal for the reason while 17 shows it in place of its %s. The
// three uninstall tables hold the same ids, so a lookup in one of these languages does not need
// the fallback.
constexpr StringEntry kUninstallEnUs[] = {
    {1, u"Do you really want to uninstall e-Tovask?"},
    {2, u"Uninstall Tovask Dictionary"},
    {3, u"E-Tovask is running, please close it first"},
    {4, u"Can you assure that you have installed e-Tovask?"},
    {5, u"Can not find the Startup Menu"},
    {6, u"E-version of Tovask Dictionary"},
    {10, u"OK!"},
    {11, u"You can't uninstall this software without administrator privileges!"},
    {12, u"The install folder could be changed by users other than the administrator, so nothing "
         u"was removed. The reason is shown on the terminal."},
    {13, u"The list of installed files (filelist.txt) cannot be read, so nothing was removed. "
         u"The reason is shown on the terminal."},
    {14, u"Uninstall finished, but some steps failed; they are shown on the terminal."},
    {15, u"%s is running, so nothing was removed. Run UnInstall again once it has finished."},
    {16, u"UnInstall cannot take the lock it shares with setup, so nothing was removed. The reason "
         u"is shown on the terminal."},
    {17, u"UnInstall cannot take the lock it shares with setup, so nothing was removed: %s\n\n"
         u"The lock must lie in a folder only root can write."},
};

// In id 15 the %s opens the sentence, as in the other two languages, and stands for the program
// that is running.
constexpr StringEntry kUninstallZhTw[] = {
    {1, u"您確定要移除Tovask字典嗎？"},
    {2, u"移除Tovask字典"},
    {3, u"Tovask字典正在運行，請先關閉它"},
    {4, u"您確定已經安裝了Tovask字典嗎？"},
    {5, u"找不到開始菜單"},
    {6, u"Tovask字典電子版"},
    {10, u"完成！"},
    {11, u"您沒有系統管理員權限，無法移除本軟件！"},
    {12, u"安裝資料夾可被系統管理員以外的用戶更改，因此未移除任何檔案。原因顯示在終端機上。"},
    {13, u"無法讀取已安裝檔案的清單（filelist.txt），因此未移除任何檔案。原因顯示在終端機上。"},
    {14, u"移除已結束，但有些步驟失敗；詳情顯示在終端機上。"},
    {15, u"%s 正在執行，因此未移除任何檔案。請在它結束後再執行移除程式。"},
    {16, u"移除程式無法取得與安裝程式共用的鎖，因此未移除任何檔案。原因顯示在終端機上。"},
    {17, u"移除程式無法取得與安裝程式共用的鎖，因此未移除任何檔案：%s\n\n這個鎖必須位於只有 root 能寫入的資料夾中。"},
};

// Ids 12 to 17 each tell the user that nothing was removed, except 14, which reports an uninstall
// that ended with failed steps. Keep that difference when rewording them.
constexpr StringEntry kUninstallZhCn[] = {
    {1, u"您确定要卸载Tovask字典吗？"},
    {2, u"卸载Tovask字典"},
    {3, u"Tovask字典正在运行，请先关闭它"},
    {4, u"您确定已经安装了Tovask字典吗？"},
    {5, u"找不到开始菜单"},
    {6, u"Tovask字典电子版"},
    {10, u"完成！"},
    {11, u"您没有系统管理员权限，无法卸载本软件！"},
    {12, u"安装文件夹可被系统管理员以外的用户更改，因此未删除任何文件。原因显示在终端上。"},
    {13, u"无法读取已安装文件的列表（filelist.txt），因此未删除任何文件。原因显示在终端上。"},
    {14, u"卸载已结束，但有些步骤失败；详情显示在终端上。"},
    {15, u"%s 正在运行，因此未删除任何文件。请在它结束后再运行卸载程序。"},
    {16, u"卸载程序无法取得与安装程序共用的锁，因此未删除任何文件。原因显示在终端上。"},
    {17, u"卸载程序无法取得与安装程序共用的锁，因此未删除任何文件：%s\n\n这个锁必须位于只有 root 能写入的文件夹中。"},
};

// The arrays differ in length, so each is turned into a span before the ?: joins them; bare arrays
// would decay to pointers there and lose their sizes. A language without a table gives an empty
// span, which Find treats like a table lacking the id.
std::span<const StringEntry> Table(StringTable table, platform::LangId lang) {
  const bool setup = table == StringTable::kSetup;
  switch (lang) {
    case platform::kLangZhTw:
      return setup ? std::span<const StringEntry>(kSetupZhTw) : std::span<const StringEntry>(kUninstallZhTw);
    case platform::kLangZhCn:
      return setup ? std::span<const StringEntry>(kSetupZhCn) : std::span<const StringEntry>(kUninstallZhCn);
    case platform::kLangEnUs:
      return setup ? std::span<const StringEntry>(kSetupEnUs) : std::span<const StringEntry>(kUninstallEnUs);
    default:
      return {};
  }
}

// Returns a pointer into a constant table, valid for the whole run, or nullptr when the id is
// absent. The first match wins, so a second entry with the same id would never be seen.
const char16_t* Find(StringTable table, platform::LangId lang, uint32_t id) {
  for (const StringEntry& e : Table(table, lang)) {
    if (e.id == id) return e.text;
  }
  return nullptr;
}

}  // namespace

// Lets a caller tell a text that exists in `lang` from one that LoadToolString would borrow from
// another language. For setup's id 29 it is false in English, although LoadToolString still
// returns a text.
bool ToolStringPresent(StringTable table, platform::LangId lang, uint32_t id) {
  return Find(table, lang, id) != nullptr;
}

std::u16string LoadToolString(StringTable table, platform::LangId lang, uint32_t id) {
  // The requested language comes first, then the fixed order. When `lang` is itself one of the
  // three, its table is searched a second time on a miss, which costs a scan but cannot change the
  // result. An unsupported language finds nothing in its own turn and so begins in effect with
  // English.
  for (platform::LangId l : {lang, platform::kLangEnUs, platform::kLangZhTw, platform::kLangZhCn}) {
    if (const char16_t* text = Find(table, l, id)) return text;
  }
  // Reached only when none of the tables for this tool has the id; the caller gets an empty
  // string, not an error.
  return std::u16string();
}

// Asks for the interface language on each call and does not remember it.
std::u16string LoadToolString(StringTable table, uint32_t id) {
  return LoadToolString(table, platform::UiLanguage(), id);
}

}  // namespace install
