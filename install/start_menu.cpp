/*
 * Finds the Start menu folder in the registry and keeps the product's desktop entries in a folder
 * below it. Open comes first: it fills menu_, products_ and refused_, which RemoveEntries,
 * WriteEntry and OwnFolderRefused then work from. RemoveEntries goes through the folders held in
 * products_, while WriteEntry opens or makes the folder of the user's language afresh below menu_.
 * Both take folder names from ProductFolderName and file names from LinkFileName, so what one run
 * writes a later run can find and delete.
 */
#include "install/start_menu.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>

#include "install/install_strings.h"
#include "install/paths.h"
#include "install/product_helpers.h"
#include "platform/registry.h"
#include "platform/text.h"

namespace install {
namespace {

constexpr char kShellFolders[] = "Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\Shell Folders";
// An id added here needs its own case in LinkFileName: with the empty default name, the fstatat in
// RemoveEntries fails and the entry is skipped without a report.
constexpr uint32_t kLinkIds[] = {setup_ids::kProductName, setup_ids::kUninstallLink,
                                 setup_ids::kConfigurationLink, setup_ids::kServerLink,
                                 setup_ids::kServerUninstallLink};
// WriteEntry names its folder in the user's language, so a language setup can run in has to be
// listed here for RemoveEntries to reach that folder.
constexpr platform::LangId kLanguages[] = {platform::kLangZhTw, platform::kLangEnUs,
                                           platform::kLangZhCn};

std::string ProductFolderName(platform::LangId lang) {
  if (lang == 0) lang = platform::UiLanguage();
  std::string name =
      platform::Utf16ToUtf8(LoadToolString(StringTable::kSetup, lang, setup_ids::kProductName));
  // Replacing single bytes is sound in UTF-8, where the byte of a blank is never part of a longer
  // character: "A B" becomes "A-B".
  std::replace(name.begin(), name.end(), ' ', '-');
  return name;
}

}  // namespace

bool LookupStartMenu(std::string* folder) {
  std::string value;
  platform::RegKey machine;
  // An empty value counts as none, and so does an overlong one: 259 bytes are accepted, 260 fall
  // through to the user's key.
  if (machine.Open(std::string("HKLM\\") + kShellFolders) == platform::RegStatus::kOk &&
      machine.QueryString("Common Start Menu", &value) == platform::RegStatus::kOk &&
      !value.empty() && value.size() < 260) {
    *folder = value;
    return true;
  }
  platform::RegKey user;
  if (user.Open(std::string("HKCU\\") + kShellFolders) == platform::RegStatus::kOk &&
      user.QueryString("Start Menu", &value) == platform::RegStatus::kOk && !value.empty() &&
      value.size() < 260) {
    *folder = value;
    return true;
  }
  return false;
}

std::string LinkFileName(uint32_t id) {
  // Desktop entries are known by their file names; these carry no blank and do not change with
  // the user's language, so UnInstall finds what setup made whoever runs it.
  switch (id) {
    case setup_ids::kProductName: return "velnor-etovask.desktop";
    case setup_ids::kUninstallLink: return "velnor-etovask-uninstall.desktop";
    case setup_ids::kConfigurationLink: return "velnor-etovask-configuration.desktop";
    case setup_ids::kServerLink: return "velnor-etovask-server.desktop";
    case setup_ids::kServerUninstallLink: return "velnor-etovask-server-uninstall.desktop";
    default: return std::string();
  }
}

std::string ProductMenuFolder(const std::string& start_menu, platform::LangId lang) {
  return WithTrailingSlash(start_menu) + ProductFolderName(lang) + "/";
}

bool StartMenuFolder::Open(const std::string& start_menu, bool make, std::string* why) {
  path_ = WithTrailingSlash(start_menu);
  // State from an earlier Open is dropped first, so a refused or missing menu folder leaves menu_
  // invalid and both lists empty.
  menu_ = Fd();
  products_.clear();
  refused_.clear();
  Fd menu;
  switch (OpenTrustedFolder(start_menu, make, &menu, why)) {
    case FolderWalk::kOpened: break;
    case FolderWalk::kMissing: return true;  // nothing of the product can be there
    case FolderWalk::kRefused: return false;
  }
  // Only the product folders that are root's alone are the product's; what is in the others is
  // never looked into, and they stay as they are.
  for (platform::LangId lang : kLanguages) {
    const std::string name = ProductFolderName(lang);
    Fd product;
    std::string refusal;
    switch (OpenOwnerOnlyFolderAt(menu.get(), name, false, path_ + name, &product, &refusal)) {
      case FolderWalk::kOpened: products_.emplace_back(name, std::move(product)); break;
      case FolderWalk::kMissing: break;
      case FolderWalk::kRefused:
        // Language 0 gives the name WriteEntry uses, so `own` marks the refusal that stops new
        // entries too.
        refused_.push_back({refusal, name == ProductFolderName(0)});
        break;
    }
  }
  menu_ = std::move(menu);
  return true;
}

// Deletes the links in each folder before trying the folder itself, since rmdir takes only an
// empty one. A failure is noted and the loop goes on, so the caller gets the full list in one
// call. products_ is cleared at the end, so a second call does nothing until Open has run again.
bool StartMenuFolder::RemoveEntries(std::vector<std::string>* failures,
                                    bool emptied_folders_count) {
  bool complete = true;
  for (const auto& [name, product] : products_) {
    const std::string shown = path_ + name + "/";
    for (uint32_t id : kLinkIds) {
      const std::string leaf = LinkFileName(id);
      // Only what is there: a read-only file system refuses even to unlink a missing name.
      struct stat st {};
      // Without following links, a dangling symbolic link under this name still counts as present
      // and is itself removed.
      if (::fstatat(product.get(), leaf.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
      // ENOENT here means the file went away after the fstatat above, which is the result wanted.
      if (::unlinkat(product.get(), leaf.c_str(), 0) != 0 && errno != ENOENT) {
        failures->push_back(shown + leaf + ": cannot be deleted: " + std::strerror(errno));
        complete = false;
      }
    }
    // Only an empty folder goes: what else is in it is not the product's.
    if (::unlinkat(menu_.get(), name.c_str(), AT_REMOVEDIR) != 0 && errno != ENOENT) {
      const int e = errno;
      // POSIX lets rmdir report a folder that is not empty with either of these codes, so both are
      // tested.
      if ((e == ENOTEMPTY || e == EEXIST) && !emptied_folders_count) continue;
      failures->push_back(shown + (e == ENOTEMPTY || e == EEXIST
                                       ? std::string(": still holds other files")
                                       : std::string(": cannot be deleted: ") + std::strerror(e)));
      complete = false;
    }
  }
  products_.clear();
  return complete;
}

std::string StartMenuFolder::LeftAsItIs(const Refusal& refusal) {
  return refusal.why + "; it is not the product's folder, so it was left as it is";
}

bool StartMenuFolder::OwnFolderRefused() const {
  return std::any_of(refused_.begin(), refused_.end(), [](const Refusal& r) { return r.own; });
}

bool StartMenuFolder::WriteEntry(uint32_t id, const std::string& target,
                                 const std::string& description, const std::string& icon,
                                 const std::string& comment, std::string* why) {
  const std::string name = ProductFolderName(0);
  // Open succeeds on a missing menu folder that it was not asked to make, so the lack of one first
  // shows as a failure here.
  if (!menu_.valid()) {
    *why = path_ + ": is not there";
    return false;
  }
  Fd product;
  // A missing folder is made, and one that exists is checked again rather than taken from
  // products_. The folder is not added to products_, so RemoveEntries sees a newly made one only
  // after another Open.
  if (OpenOwnerOnlyFolderAt(menu_.get(), name, true, path_ + name, &product, why) !=
      FolderWalk::kOpened) {
    return false;
  }
  const std::string leaf = LinkFileName(id);
  if (!CreateShortcutAt(product.get(), leaf, target, description, {}, icon, comment)) {
    *why = path_ + name + "/" + leaf + ": cannot be written: " + std::strerror(errno);
    return false;
  }
  return true;
}

}  // namespace install
