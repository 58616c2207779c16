#include "install/setup_app.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <functional>
#include <string_view>

#include "install/install_folder.h"
#include "install/install_medium.h"
#include "install/installer_lock.h"
#include "install/install_layout.h"
#include "install/install_strings.h"
#include "install/paths.h"
#include "install/product_helpers.h"
#include "install/setup_checks.h"
#include "install/start_menu.h"
#include "install/system_services.h"
#include "platform/messages.h"
#include "platform/registry.h"
#include "platform/text.h"
#include "search/product_registry.h"

namespace install {
namespace {

int Ask(uint32_t id, unsigned type) {
  return ShowMessage(StringTable::kSetup, id, setup_ids::kProductName, type);
}

// A refusal or a failed step, named with its reason for the administrator at the terminal.
void Tell(const std::string& line) { std::fprintf(stderr, "setup: %s\n", line.c_str()); }

}  // namespace

CSetupApp::CSetupApp(SetupUi* ui, std::string program_folder)
    : ui_(ui), m_strSourceFolder(WithTrailingSlash(std::move(program_folder))) {}

bool CSetupApp::CheckColorDepth() {
  if (System().ScreenDepth() > 14) return true;
  Ask(setup_ids::kColorDepth, platform::MB_OK | platform::MB_ICONWARNING);
  return false;
}

bool CSetupApp::CheckScreenSize() {
  if (System().ScreenWidth() >= 800 && System().ScreenHeight() >= 600) return true;
  Ask(setup_ids::kScreenSize, platform::MB_OK);
  return false;
}

bool CSetupApp::InitInstance() {
  m_bCopying = false;
  // Held from here to the end of the run. Another setup running ends this one without a box, as
  // a second installer always has; UnInstall running is said in a box too. The terminal says
  // which program holds the lock.
  std::string why, holder;
  switch (InstallerLock::Acquire(kSetupProgram, &m_hInstallMutex, &why, &holder)) {
    case InstallerLock::kHeld:
      break;
    case InstallerLock::kBusy:
      Tell(why);
      if (holder == kUninstallProgram) Ask(setup_ids::kUninstallRunning, platform::MB_OK);
      return false;
    case InstallerLock::kRefused:
      Tell(why);
      platform::ShowMessageBox(
          platform::Format(LoadToolString(StringTable::kSetup, setup_ids::kLockRefused),
                           {platform::Utf8ToUtf16(why)}),
          LoadToolString(StringTable::kSetup, setup_ids::kProductName),
          platform::MB_OK | platform::MB_ICONWARNING);
      return false;
  }
  if (!IsAdministrator()) {
    Ask(setup_ids::kNotAdministrator, platform::MB_OK);
    return false;
  }
  // Before anything is written: root is to copy programs from the medium and run one of them.
  if (!OpenMedium()) return false;
  // A source on it that would be refused is refused now, before anything is written (the
  // product key included), not after the dialogs.
  std::string refusal;
  if (!CheckCopySources(m_medium, &refusal)) {
    RefuseMediumFile(refusal);
    return false;
  }
  if (!velsearch::OpenProductKey()) return false;
  FinishEarlierRun();
  if (!CheckColorDepth() || !CheckScreenSize()) return false;

  m_strRootPath.clear();
  velsearch::ReadRootPath(&m_strRootPath);
  if (!m_strRootPath.empty()) {
    while (Ask(setup_ids::kReinstall, platform::MB_YESNO) != platform::IDYES) {
      if (Ask(setup_ids::kExit, platform::MB_YESNO) == platform::IDYES) return false;
    }
  }
  if (!ui_->RunUserInfoDialog(this)) return false;
  std::string path;
  if (!ui_->RunInstallPathDialog(this, &path)) return false;
  // Used and stored plainly: "/opt/T/." and "/opt//T" are "/opt/T/".
  m_strInstallFolder = PlainFolder(path);

  // A medium without the dictionary's key would install a client that shows no picture.
  if (!ReadMediumImageKey(m_medium, &m_strImageKey, &why)) {
    Tell(why);
    RefuseMediumFile(why);
    return false;
  }
  if (!m_copier.InitByRole(m_medium, m_strInstallFolder, 200, kRoleClient)) {
    Ask(setup_ids::kInitFailed, platform::MB_OK);
    return false;
  }
  m_bCopying = true;
  if (!ui_->CreateProgressWindow(this)) {
    m_bCopying = false;
    return false;
  }
  return true;
}

bool CSetupApp::OnIdle(long) {
  if (!m_bCopying || m_bFinished) return true;
  const int result = m_copier.Step();
  if (result == CFileCopier::kStepMore) {
    ui_->SetProgress(m_copier.Progress(200));
    return true;
  }
  // The boxes below run a nested message loop that keeps calling this handler; the copy is over
  // and must not be stepped (or finished) a second time.
  m_bCopying = false;
  if (result == CFileCopier::kStepDone) {
    FinishClientInstall();
  } else {
    Ask(setup_ids::kCopyFailed, platform::MB_OK);
    End();
  }
  return true;
}

bool CSetupApp::OpenMedium() {
  std::string why;
  if (InstallMedium::Open(m_strSourceFolder, &m_medium, &why)) return true;
  Tell("the install medium " + m_strSourceFolder + " is refused: " + why);
  const std::u16string medium = platform::Utf8ToUtf16(PlainPath(m_strSourceFolder));
  platform::ShowMessageBox(
      platform::Format(LoadToolString(StringTable::kSetup, setup_ids::kMediumRefused),
                       {medium, platform::Utf8ToUtf16(why), medium}),
      LoadToolString(StringTable::kSetup, setup_ids::kProductName),
      platform::MB_OK | platform::MB_ICONWARNING);
  return false;
}

void CSetupApp::RefuseMediumFile(const std::string& what) {
  platform::ShowMessageBox(
      platform::Format(LoadToolString(StringTable::kSetup, setup_ids::kMediumFileRefused),
                       {platform::Utf8ToUtf16(what)}),
      LoadToolString(StringTable::kSetup, setup_ids::kProductName),
      platform::MB_OK | platform::MB_ICONWARNING);
}

void CSetupApp::OnProgressWindowClosed() {
  if (m_bCopying) m_copier.Cancel();
  m_bCopying = false;
  m_bFinished = true;
  // Nothing changes after this: the run is over, and UnInstall may begin.
  m_hInstallMutex.reset();
}

void CSetupApp::End() {
  m_bCopying = false;
  m_bFinished = true;
  ui_->DestroyProgressWindow();
  m_hInstallMutex.reset();
}

std::string CSetupApp::EarlierInstallElsewhere() const {
  // Stored by an earlier setup, RootPath may be spelt with "." or "//" parts.
  const std::string earlier = PlainFolder(m_strRootPath);
  if (earlier.empty() || SameFolder(earlier, m_strInstallFolder)) return std::string();
  return earlier;
}

void CSetupApp::FinishClientInstall() {
  InstallFolderHook(m_strSourceFolder, m_strInstallFolder);
  const std::string earlier = EarlierInstallElsewhere();
  const bool elsewhere = !earlier.empty();
  StartMenuFolder menu;
  bool no_menu = false;
  Changed changed;
  if (elsewhere) {
    platform::RegKey key;
    changed.had_image_key =
        key.Open(velsearch::kProductKey) == platform::RegStatus::kOk &&
        key.QueryString("ImageKey", &changed.image_key) == platform::RegStatus::kOk;
  }
  // The finishing steps, in order. Up to RootPath each one leaves the earlier install (of a
  // reinstall into another folder) able to be put back as it was; RootPath makes this install
  // the one in force; only then does the earlier install go. The record written first names
  // both folders, so that whichever RootPath does not name goes, whenever the run stops.
  struct Step {
    const char* name;
    std::function<bool()> run;
  };
  const Step steps[] = {
      {"record the reinstall",
       [&] {
         std::string why;
         if (!elsewhere || RecordReinstall(earlier, m_strInstallFolder, &why)) return true;
         Tell(why);
         return false;
       }},
      {"register the controls",
       [&] {
         bool ok = true;
         for (const char* control : kSetupControls) {
           if (!RegisterControl(m_strInstallFolder, control)) ok = false;
         }
         return ok;
       }},
      {"open the Start menu",
       [&] {
         if (OpenStartMenu(&menu)) return true;
         no_menu = true;  // message 15 has been shown
         return false;
       }},
      {"write userinfo.ini",
       [&] {
         if (WriteUserInfo(m_strInstallFolder, m_strLogonName, m_strServerIP)) return true;
         Tell(m_strInstallFolder + "userinfo.ini: cannot be written");
         return false;
       }},
      {"write the menu entries",
       [&] {
         changed.menu = true;
         std::vector<std::string> failures;
         CreateClientShortcuts(&menu, m_strInstallFolder, &failures);
         for (const std::string& f : failures) Tell(f);
         return failures.empty();
       }},
      {"write Version and ImageKey",
       [&] {
         changed.settings = true;
         std::string why;
         bool ok = true;
         if (!velsearch::WriteVersion(kInstallKind, &why)) {
           Tell(why);
           ok = false;
         }
         if (!velsearch::WriteImageKey(m_strImageKey, &why)) {
           Tell(why);
           ok = false;
         }
         return ok;
       }},
      {"write RootPath",
       [&] {
         changed.root_path = true;
         std::string why;
         if (velsearch::WriteRootPath(m_strInstallFolder, &why)) return true;
         Tell(why);
         return false;
       }},
      {"remove the earlier install",
       [&] {
         if (!elsewhere) return true;
         // Its controls are registered anew from this install, so its regsvr32 must not
         // unregister them; the new install may lie inside its folder, and nothing of it goes.
         std::string why;
         const bool removed = RemoveInstallNotInForce(earlier, m_strInstallFolder,
                                                      KeptInstall::kNew, true, &why);
         if (!why.empty()) Tell(why);
         if (removed) ForgetReinstall();
         return removed;
       }},
      {"leave the medium",
       [&] {
         if (MoveOffInstallMedia()) return true;
         Tell(System().TempFolder() + ": cannot be entered to leave the medium");
         return false;
       }},
  };
  bool complete = true;
  // This install is the one in force: there is no earlier one elsewhere, or RootPath names it.
  bool in_force = !elsewhere;
  for (const Step& step : steps) {
    const bool allowed = System().BeforeFinishingStep(step.name);
    if (!allowed) Tell(std::string(step.name) + ": not done");
    if (allowed && step.run()) {
      if (std::string_view(step.name) == "write RootPath") in_force = true;
      continue;
    }
    complete = false;
    if (!in_force) {
      // A reinstall into another folder not yet in force: it is undone whole.
      GiveUpForEarlierInstall(earlier, changed, &menu);
      if (!no_menu) Ask(setup_ids::kNotCompleted, platform::MB_OK | platform::MB_ICONWARNING);
      End();
      return;
    }
    // Without a menu there is nowhere to put the entries: the install ends here, before the
    // settings, as it always has.
    if (no_menu) {
      End();
      return;
    }
  }
  if (!complete) {
    // A restart finishes nothing that failed; RootPath is set, so UnInstall can remove it all.
    Ask(setup_ids::kNotCompleted, platform::MB_OK | platform::MB_ICONWARNING);
    End();
    return;
  }
  if (Ask(setup_ids::kRestart, platform::MB_OKCANCEL) == platform::IDOK) RebootSystem();
  End();
}

namespace {

// What an administrator does to remove the install in `folder` by hand, when `other` (the
// install that stays) may lie inside it.
std::string HowToRemove(const std::string& folder, const std::string& other) {
  if (PathWithin(PlainPath(other), PlainPath(folder))) {
    return "remove by hand what " + folder + kFileListName + " lists, but nothing in " + other +
           ", which lies in it";
  }
  return "remove it by hand: sudo rm -r '" + PlainPath(folder) + "', or run setup again";
}

}  // namespace

void CSetupApp::GiveUpForEarlierInstall(const std::string& earlier, const Changed& changed,
                                        StartMenuFolder* menu) {
  std::string why;
  // RootPath first: while it names this install, its files must stay.
  if (changed.root_path && !velsearch::WriteRootPath(earlier, &why)) {
    Tell(why);
    Tell("the new install in " + m_strInstallFolder + " was not completed, and RootPath could "
         "not be set back to the earlier install in " + earlier + ": run setup again, or "
         "UnInstall, to finish");
    return;
  }
  if (changed.settings) {
    const bool ok = changed.had_image_key ? velsearch::WriteImageKey(changed.image_key, &why)
                                          : velsearch::RemoveImageKey(&why);
    if (!ok) Tell(why);
  }
  // The controls go back to the earlier install's libraries, with its own regsvr32 (checked as
  // every regsvr32 run is); a class this install registered that is still there goes with the
  // new install below.
  for (const char* control : kSetupControls) RemoveRegistrationsOf(m_strInstallFolder + control);
  const bool restored = MakeEarlierInstallWhole(earlier, changed.menu ? menu : nullptr);
  // What this install put in its folder goes through its own list, which came from the medium.
  std::string note;
  const bool removed =
      RemoveInstallNotInForce(m_strInstallFolder, earlier, KeptInstall::kEarlier, true, &note);
  if (!note.empty()) Tell(note);
  if (removed) ForgetReinstall();
  Tell("the new install in " + m_strInstallFolder +
       " was not completed, so the earlier install in " + earlier +
       " stays in force: RootPath and the menu still name it" +
       (restored ? std::string()
                 : std::string("; its controls or menu entries could not all be made again: run "
                               "setup again, or UnInstall")) +
       (removed ? "; the new install's files were removed"
                : "; the new install's files were not all removed: " +
                      HowToRemove(m_strInstallFolder, earlier)));
}

bool CSetupApp::MakeEarlierInstallWhole(const std::string& earlier, StartMenuFolder* menu) {
  bool whole = true;
  for (const char* control : kSetupControls) {
    if (!RegisterControl(earlier, control)) whole = false;
  }
  if (menu == nullptr) return whole;
  std::vector<std::string> failures;
  CreateClientShortcuts(menu, earlier, &failures);
  for (const std::string& f : failures) Tell(f);
  return whole && failures.empty();
}

void CSetupApp::FinishEarlierRun() {
  if (ReadReinstallRecord().empty()) return;
  std::string root;
  velsearch::ReadRootPath(&root);
  const std::string in_force = root.empty() ? std::string() : PlainFolder(root);
  bool new_abandoned = false;
  std::vector<std::string> told;
  FinishInterruptedReinstall(in_force, true, &new_abandoned, &told);
  for (const std::string& line : told) Tell(line);
  // The earlier install is in force again: the classes and the menu entries may still name the
  // new one's files, which are gone.
  if (new_abandoned && !in_force.empty()) {
    std::string folder, why;
    StartMenuFolder menu;
    const bool have_menu = LookupStartMenu(&folder) && menu.Open(folder, true, &why);
    if (!have_menu && !why.empty()) Tell("the Start-menu folder is refused: " + why);
    if (!MakeEarlierInstallWhole(in_force, have_menu ? &menu : nullptr) || !have_menu) {
      Tell("the install in " + in_force + " could not be made whole again: run setup again");
    }
  }
}

bool CSetupApp::OpenStartMenu(StartMenuFolder* menu) {
  std::string folder, why;
  if (!LookupStartMenu(&folder)) {
    Ask(setup_ids::kNoStartMenu, platform::MB_OK);
    return false;
  }
  if (!menu->Open(folder, true, &why)) {
    Tell("the Start-menu folder is refused: " + why);
    Ask(setup_ids::kNoStartMenu, platform::MB_OK);
    return false;
  }
  return true;
}

void CSetupApp::RemoveStartMenuEntries(StartMenuFolder* menu, std::vector<std::string>* failures) {
  // A product folder kept for files that are not ours is no failure: the entries go back in it.
  menu->RemoveEntries(failures, false);
  // A product folder that is not ours is one failed step: it is named, and the install goes on.
  for (const StartMenuFolder::Refusal& r : menu->refused()) {
    failures->push_back(StartMenuFolder::LeftAsItIs(r) +
                        (r.own ? " and the menu entries were not made: remove it, then run setup "
                                 "again"
                               : ": remove it, since it shows in the menu under the product's "
                                 "name"));
  }
}

void CSetupApp::CreateClientShortcuts(StartMenuFolder* menu, const std::string& folder,
                                      std::vector<std::string>* failures) {
  RemoveStartMenuEntries(menu, failures);
  // Already named as a failure; nothing is written into somebody else's folder.
  if (menu->OwnFolderRefused()) return;
  struct Link {
    uint32_t id;
    const char* file;
  };
  for (const Link& link : {Link{setup_ids::kProductName, kMainProgramFile},
                           Link{setup_ids::kUninstallLink, kUninstallerFile}}) {
    const std::string target = folder + link.file;
    // Only an administrator can remove the system; the entry, shown to every user, says how.
    const std::string comment =
        link.id != setup_ids::kUninstallLink
            ? std::string()
            : platform::Utf16ToUtf8(platform::Format(
                  LoadToolString(StringTable::kSetup, setup_ids::kUninstallHint),
                  {platform::Utf8ToUtf16(target)}));
    std::string why;
    if (!menu->WriteEntry(link.id, target,
                         platform::Utf16ToUtf8(LoadToolString(StringTable::kSetup, link.id)),
                         folder + kProgramIconFile, comment, &why)) {
      failures->push_back(why);
    }
  }
}

bool RegisterControl(const std::string& folder, const std::string& file) {
  return RunRegsvr32(folder, file, false) == RegistrationRun::kSucceeded;
}

}  // namespace install
