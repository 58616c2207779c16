// The installer's windows behind SetupUi, and the screen facts from QScreen.
#ifndef ETOVASK_INSTALL_QT_SETUP_UI_H_
#define ETOVASK_INSTALL_QT_SETUP_UI_H_

#include <functional>
#include <memory>

#include "install/install_windows.h"
#include "install/setup_app.h"
#include "install/system_services.h"

namespace install {

class QtSystemServices : public SystemServices {
 public:
  int ScreenDepth() override;
  int ScreenWidth() override;
  int ScreenHeight() override;
};

class QtSetupUi : public SetupUi {
 public:
  // `quit` ends the message loop once the progress window is gone.
  explicit QtSetupUi(std::function<void()> quit) : quit_(std::move(quit)) {}
  ~QtSetupUi() override;

  bool RunUserInfoDialog(CSetupApp* app) override;
  bool RunInstallPathDialog(CSetupApp* app, std::string* path) override;
  bool CreateProgressWindow(CSetupApp* app) override;
  void SetProgress(int position) override;
  void DestroyProgressWindow() override;

  CInstallProgressWnd* progress_window() { return progress_.get(); }

 private:
  std::function<void()> quit_;
  std::unique_ptr<CInstallProgressWnd> progress_;
};

}  // namespace install

#endif  // ETOVASK_INSTALL_QT_SETUP_UI_H_
