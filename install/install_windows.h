// The installer's three skinned windows: the user-information dialog, the install-folder dialog
// and the progress window, with their coloured edits and picture buttons. Every window answers
// Esc with the exit question and ignores the close command, F4 and Ctrl+Break, so the install is
// left only through its own buttons or that question.
#ifndef ETOVASK_INSTALL_INSTALL_WINDOWS_H_
#define ETOVASK_INSTALL_INSTALL_WINDOWS_H_

#include <QAbstractButton>
#include <QDialog>
#include <QLineEdit>
#include <QPixmap>
#include <QWidget>
#include <functional>
#include <string>

namespace install {

class CSetupApp;

// An edit with its own text and background colours, in every state (disabled included).
class CColorEdit : public QLineEdit {
  Q_OBJECT
 public:
  explicit CColorEdit(QWidget* parent = nullptr);
  void SetBackColor(const QColor& color);
  QColor back_color() const { return m_crBack; }
  QColor text_color() const { return m_crText; }

 private:
  void ApplyColors();
  QColor m_crBack;
  QColor m_crText;
};

// A button drawn from the four faces caption + U / D / F / X, sized to them.
class CBitmapButton : public QAbstractButton {
  Q_OBJECT
 public:
  CBitmapButton(const QString& caption, QWidget* parent = nullptr);
  QSize sizeHint() const override;

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  QPixmap up_, down_, focus_, disabled_;
};

// The keys every installer window handles first. Returns true when the key was consumed.
// `close` ends the window after Yes to the exit question; `ok` runs the window's OK (may be
// empty, then Enter is ignored).
bool HandleInstallerKey(QWidget* window, QKeyEvent* event, const std::function<void()>& close,
                        const std::function<void()>& ok);

// A borderless installer dialog painted from its background bitmap. It ends only through its
// own buttons and keys, never through the window manager's close.
class CSkinnedDialog : public QDialog {
 public:
  using QDialog::QDialog;
  virtual void OnOK() = 0;

 protected:
  // Accepts (ok) or rejects the dialog: the one way it closes.
  void EndDialog(bool ok);
  void paintEvent(QPaintEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;
  void closeEvent(QCloseEvent* event) override;

  QPixmap m_bmpBack;

 private:
  bool closing_ = false;
};

class CUserInfoDlg : public CSkinnedDialog {
  Q_OBJECT
 public:
  explicit CUserInfoDlg(CSetupApp* app, QWidget* parent = nullptr);
  // Reads the user information; false (after message 29) when the medium names no server.
  bool OnInitDialog();
  void OnOK() override;

  CColorEdit* logon_edit() { return &m_editLogon; }
  CColorEdit* server_edit() { return &m_editServer; }
  CBitmapButton* ok_button() { return &m_btnOK; }
  CBitmapButton* exit_button() { return &m_btnExit; }

 private:
  bool ReadUserInfo();
  bool SaveUserInfo();

  CColorEdit m_editLogon;
  CColorEdit m_editServer;
  CBitmapButton m_btnExit;
  CBitmapButton m_btnOK;
  std::string m_strLogonName;
  std::string m_strServerIP;
  CSetupApp* app_;
};

class CInstallPathDlg : public CSkinnedDialog {
  Q_OBJECT
 public:
  // Asks for a folder; returns "" when the user cancels. Tests replace the system's browser.
  using FolderBrowser = std::function<std::string(QWidget* owner)>;

  explicit CInstallPathDlg(CSetupApp* app, QWidget* parent = nullptr);
  void OnInitDialog();
  void OnOK() override;
  void OnBrowse();
  void SetFolderBrowser(FolderBrowser browser) { browser_ = std::move(browser); }

  const std::string& path() const { return m_strPath; }
  CColorEdit* path_edit() { return &m_editPath; }
  CBitmapButton* ok_button() { return &m_btnOK; }
  CBitmapButton* browse_button() { return &m_btnBrowse; }

 private:
  CColorEdit m_editPath;
  CBitmapButton m_btnBrowse;
  CBitmapButton m_btnOK;
  CBitmapButton m_btnExit;
  CSetupApp* app_;
  int m_nRequiredMB = 0;
  std::string m_strPath;
  FolderBrowser browser_;
};

class CInstallProgressWnd : public QWidget {
  Q_OBJECT
 public:
  // `on_closed` runs when the user leaves with Esc and Yes.
  CInstallProgressWnd(CSetupApp* app, std::function<void()> on_closed);
  void SetProgress(int position);
  int position() const { return m_nPosition; }
  // What the window shows: the background with the bar drawn into it so far.
  const QPixmap& memory_image() const { return m_memory; }

 protected:
  void paintEvent(QPaintEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;
  void closeEvent(QCloseEvent* event) override;

 private:
  QPixmap m_memory;
  CSetupApp* app_;
  int m_nPosition = 0;
  std::function<void()> on_closed_;
  bool closing_ = false;
};

}  // namespace install

#endif  // ETOVASK_INSTALL_INSTALL_WINDOWS_H_
