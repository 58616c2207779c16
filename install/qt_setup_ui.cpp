/*
 * Answers setup's screen checks from the primary screen, runs its two modal dialogs, and owns the
 * progress window, which CSetupApp creates before copying, advances between copy steps and
 * destroys when the run ends.
 */
#include "install/qt_setup_ui.h"

#include <QGuiApplication>
#include <QScreen>

namespace install {

int QtSystemServices::ScreenDepth() {
  QScreen* s = QGuiApplication::primaryScreen();
  // With no screen the depth is 0, which fails CheckColorDepth's test for more than 14.
  return s != nullptr ? s->depth() : 0;
}

int QtSystemServices::ScreenWidth() {
  QScreen* s = QGuiApplication::primaryScreen();
  return s != nullptr ? s->geometry().width() : 0;
}

int QtSystemServices::ScreenHeight() {
  QScreen* s = QGuiApplication::primaryScreen();
  return s != nullptr ? s->geometry().height() : 0;
}

QtSetupUi::~QtSetupUi() = default;

bool QtSetupUi::RunUserInfoDialog(CSetupApp* app) {
  CUserInfoDlg dlg(app);
  if (!dlg.OnInitDialog()) return false;
  return dlg.exec() == QDialog::Accepted;
}

bool QtSetupUi::RunInstallPathDialog(CSetupApp* app, std::string* path) {
  CInstallPathDlg dlg(app);
  dlg.OnInitDialog();
  // On cancel, *path keeps the caller's value.
  if (dlg.exec() != QDialog::Accepted) return false;
  *path = dlg.path();
  return true;
}

bool QtSetupUi::CreateProgressWindow(CSetupApp* app) {
  progress_ = std::make_unique<CInstallProgressWnd>(app, quit_);
  progress_->show();
  // Paints at once instead of waiting for the event loop, which is also what drives the copy.
  progress_->repaint();
  return true;
}

void QtSetupUi::SetProgress(int position) {
  if (progress_ != nullptr) progress_->SetProgress(position);
}

void QtSetupUi::DestroyProgressWindow() {
  progress_.reset();
  // Runs after the window is gone; an empty function is skipped, since calling it would throw.
  if (quit_) quit_();
}

}  // namespace install
