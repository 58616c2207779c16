// The product's entries in the Start menu (freedesktop .desktop files), as root reaches them. An
// administrator may point the menu at a folder every user can write (a sticky, mode-1777 one), so
// the menu folder is treated as the install folder is: every folder down to it is opened without
// following a link and must be root's (or sticky); the product folder in it is made and checked
// through that descriptor (root's, writable by nobody else); entries are written beside their
// names with O_EXCL and renamed into place, and removed, only through the product folder's
// descriptor. No name a user could re-point is ever followed.
#ifndef ETOVASK_INSTALL_START_MENU_H_
#define ETOVASK_INSTALL_START_MENU_H_

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "install/install_folder.h"
#include "platform/string_table.h"

namespace install {

// The Start-menu folder: the machine's "Common Start Menu", else the user's "Start Menu".
bool LookupStartMenu(std::string* folder);
// The product's folder in the menu: installer string 2 in `lang` (the user's language when 0),
// its blanks written as "-", with a trailing "/".
std::string ProductMenuFolder(const std::string& start_menu, platform::LangId lang = 0);
// The file name of the link whose title is installer string `id` ("" for other ids).
std::string LinkFileName(uint32_t id);

class StartMenuFolder {
 public:
  // Opens the menu folder `start_menu` (with `make`, its missing folders are made) and checks the
  // product folders of all three languages that are in it. False, with the reason naming the
  // folder in *why, when the menu folder cannot be made safe: a link on the way, or a folder on
  // the way that somebody else could change. A menu folder that is not there (and is not to be
  // made) opens with nothing in it. A product folder that somebody else could change (another
  // user's, or a link, in a menu folder every user may write) is not the product's: it is
  // refused alone, left as it is, and listed in refused().
  bool Open(const std::string& start_menu, bool make, std::string* why);

  // A product folder found refused by Open: "PATH: reason", and whether it has the name of the
  // user's language, the one setup makes its entries in.
  struct Refusal {
    std::string why;
    bool own;
  };
  const std::vector<Refusal>& refused() const { return refused_; }
  // "PATH: reason; it is not the product's ... left as it is", the start of the line each tool
  // gives a refused product folder.
  static std::string LeftAsItIs(const Refusal& refusal);
  // True when the product folder of the user's language is refused, so no entry can go in it.
  bool OwnFolderRefused() const;

  // Deletes the product's five link files and then the product folders, in all three languages
  // (the folder is named in the language setup ran in). A file or folder already gone is no
  // failure; each one that stays adds "PATH: reason" to *failures. A folder kept because it holds
  // files that are not the product's counts only with `emptied_folders_count`. True when nothing
  // that counts stays.
  bool RemoveEntries(std::vector<std::string>* failures, bool emptied_folders_count = true);

  // Makes the product folder of the user's language (when missing) and writes the link file of
  // installer string `id` in it, whose entry starts `target`. False with "PATH: reason" in *why.
  bool WriteEntry(uint32_t id, const std::string& target, const std::string& description,
                  const std::string& icon, const std::string& comment, std::string* why);

  const std::string& path() const { return path_; }

 private:
  std::string path_;  // the menu folder, ending in "/"
  Fd menu_;           // invalid when the menu folder is not there
  // The product folders found when opening, by name.
  std::vector<std::pair<std::string, Fd>> products_;
  std::vector<Refusal> refused_;
};

}  // namespace install

#endif  // ETOVASK_INSTALL_START_MENU_H_
