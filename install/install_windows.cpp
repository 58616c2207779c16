/*
 * Draws and runs the installer's skinned windows, each a background bitmap with whatever controls
 * it has laid over it at fixed pixel positions. The constructors of the two dialogs make and
 * connect the controls, but their OnInitDialog loads the bitmap, places the controls and fills in
 * the text, so it has to run before a dialog is shown. OnOK checks the input and ends the dialog
 * through EndDialog; the user name then goes to CSetupApp, while the folder stays in its dialog
 * for path(). Key presses pass through HandleInstallerKey first, and a closing_ flag separates a
 * wanted close from one to be ignored.
 */
#include "install/install_windows.h"

#include <QCloseEvent>
#include <QFileDialog>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QPainter>
#include <QScreen>

#include "install/install_art.h"
#include "install/install_strings.h"
#include "install/product_helpers.h"
#include "install/setup_app.h"
#include "install/setup_checks.h"
#include "platform/messages.h"
#include "platform/text.h"

namespace install {
namespace {

const QColor kFieldColor(214, 233, 241);

QString ToolText(uint32_t id) {
  const std::u16string s = LoadToolString(StringTable::kSetup, id);
  return QString::fromUtf16(s.data(), static_cast<qsizetype>(s.size()));
}

int AskSetup(uint32_t id, unsigned type) {
  return ShowMessage(StringTable::kSetup, id, setup_ids::kProductName, type);
}

// Uses the widget's present size, so the size must be fixed before the call. On a 1920x1080 screen
// at the origin the centre is (959, 539), and a 576x344 dialog moves to (671, 367).
void CenterOnScreen(QWidget* w) {
  QScreen* screen = w->screen() != nullptr ? w->screen() : QGuiApplication::primaryScreen();
  if (screen == nullptr) return;
  const QRect area = screen->geometry();
  w->move(area.center() - QPoint(w->width() / 2, w->height() / 2));
}

// Thin border of a popup without a caption bar.
constexpr Qt::WindowFlags kPopupFlags = Qt::Dialog | Qt::FramelessWindowHint;

void DrawThinBorder(QPainter& p, const QWidget* w) {
  p.setPen(QColor(0x30, 0x30, 0x30));
  p.setBrush(Qt::NoBrush);
  // The one-pixel outline reaches one pixel beyond the rectangle's width and height; without the
  // -1 its right and bottom edges would fall outside the widget.
  p.drawRect(w->rect().adjusted(0, 0, -1, -1));
}

}  // namespace

CColorEdit::CColorEdit(QWidget* parent)
    : QLineEdit(parent), m_crBack(255, 255, 255), m_crText(0, 0, 0) {
  ApplyColors();
}

void CColorEdit::SetBackColor(const QColor& color) {
  m_crBack = color;
  ApplyColors();
  update();
}

void CColorEdit::ApplyColors() {
  QPalette pal = palette();
  // The palette keeps separate colours for each group. Setting all three keeps the disabled server
  // field from turning grey.
  for (QPalette::ColorGroup g : {QPalette::Active, QPalette::Inactive, QPalette::Disabled}) {
    pal.setColor(g, QPalette::Base, m_crBack);
    pal.setColor(g, QPalette::Text, m_crText);
  }
  setPalette(pal);
  setFrame(false);
}

// The caption picks the pictures as well as the text: "OK1" loads OK1U, OK1D, OK1F and OK1X. The
// up face alone sets the button's size.
CBitmapButton::CBitmapButton(const QString& caption, QWidget* parent)
    : QAbstractButton(parent),
      up_(ButtonBitmap(caption + QLatin1Char('U'))),
      down_(ButtonBitmap(caption + QLatin1Char('D'))),
      focus_(ButtonBitmap(caption + QLatin1Char('F'))),
      disabled_(ButtonBitmap(caption + QLatin1Char('X'))) {
  setText(caption);
  setFocusPolicy(Qt::StrongFocus);
  setFixedSize(up_.size());
}

QSize CBitmapButton::sizeHint() const { return up_.size(); }

void CBitmapButton::paintEvent(QPaintEvent*) {
  QPainter p(this);
  // The order decides when several states hold: disabled wins over pressed, and pressed over
  // focused. A button held down while it has the focus shows its down face.
  const QPixmap& face = !isEnabled() ? disabled_ : isDown() ? down_ : hasFocus() ? focus_ : up_;
  p.drawPixmap(0, 0, face);
}

bool HandleInstallerKey(QWidget* window, QKeyEvent* event, const std::function<void()>& close,
                        const std::function<void()>& ok) {
  const int key = event->key();
  if (key == Qt::Key_Escape) {
    if (AskSetup(setup_ids::kExit, platform::MB_YESNO) == platform::IDYES) close();
    // Consumed after No as well, so the key never reaches Qt's own handling, where Esc would
    // reject a dialog without asking.
    return true;
  }
  // F4 is matched whatever modifiers are held, so Alt+F4 is swallowed too; Pause is swallowed only
  // together with Ctrl.
  if (key == Qt::Key_F4 || key == Qt::Key_Cancel ||
      (key == Qt::Key_Pause && (event->modifiers() & Qt::ControlModifier))) {
    return true;
  }
  if (key == Qt::Key_Return || key == Qt::Key_Enter) {
    if (ok) ok();
    return true;
  }
  (void)window;
  return false;
}

// ---- user information ----

CUserInfoDlg::CUserInfoDlg(CSetupApp* app, QWidget* parent)
    : CSkinnedDialog(parent, kPopupFlags),
      m_editLogon(this),
      m_editServer(this),
      m_btnExit(QStringLiteral("EXIT1"), this),
      m_btnOK(QStringLiteral("OK1"), this),
      app_(app) {
  setWindowIcon(InstallerIcon());
  connect(&m_btnOK, &QAbstractButton::clicked, this, [this] { OnOK(); });
  connect(&m_btnExit, &QAbstractButton::clicked, this, [this] { EndDialog(false); });
}

bool CUserInfoDlg::OnInitDialog() {
  setWindowIcon(InstallerIcon());
  // Comes before any layout: on false the dialog has neither bitmap nor positions and must not be
  // shown.
  if (!ReadUserInfo()) {
    AskSetup(setup_ids::kNoServerAddress, platform::MB_OK);
    return false;
  }
  setWindowTitle(ToolText(setup_ids::kProductName));
  m_bmpBack = InstallBitmap(kUserInfoBitmap);
  m_editServer.setGeometry(417, 154, 106, 21);
  m_editLogon.setGeometry(417, 212, 106, 21);
  m_btnOK.move(366, 279);
  m_btnExit.move(445, 279);
  setFixedSize(576, 344);
  CenterOnScreen(this);
  m_editLogon.SetBackColor(kFieldColor);
  m_editServer.SetBackColor(kFieldColor);
  m_editServer.setReadOnly(true);
  m_editServer.setEnabled(false);
  m_editServer.setText(QString::fromStdString(m_strServerIP));
  m_editLogon.setReadOnly(false);
  m_editLogon.setText(QString::fromStdString(m_strLogonName));
  m_editLogon.setFocus();
  return true;
}

bool CUserInfoDlg::ReadUserInfo() {
  // The install:: prefix is needed, since the plain name would find this member function instead
  // of the free one.
  return install::ReadUserInfo(app_->medium(), &m_strLogonName, &m_strServerIP);
}

bool CUserInfoDlg::SaveUserInfo() {
  app_->SetUserInfo(m_strLogonName, m_strServerIP);
  return true;
}

void CUserInfoDlg::OnOK() {
  const std::string name = m_editLogon.text().toStdString();
  // Only an empty field is refused. The text is not trimmed, so blanks alone count as a name.
  if (name.empty()) {
    m_editLogon.setFocus();
    AskSetup(setup_ids::kNoUserName, platform::MB_OK);
    return;
  }
  m_strLogonName = name;
  SaveUserInfo();
  EndDialog(true);
}

void CSkinnedDialog::EndDialog(bool ok) {
  // Set before accept() or reject(), so that a close event from here on is passed to QDialog
  // instead of being ignored.
  closing_ = true;
  if (ok) {
    accept();
  } else {
    reject();
  }
}

void CSkinnedDialog::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.drawPixmap(0, 0, m_bmpBack);
  DrawThinBorder(p, this);
}

void CSkinnedDialog::keyPressEvent(QKeyEvent* event) {
  if (!HandleInstallerKey(this, event, [this] { EndDialog(false); }, [this] { OnOK(); })) {
    QDialog::keyPressEvent(event);
  }
}

void CSkinnedDialog::closeEvent(QCloseEvent* event) {
  if (closing_) {
    QDialog::closeEvent(event);
  } else {
    event->ignore();
  }
}

// ---- install folder ----

CInstallPathDlg::CInstallPathDlg(CSetupApp* app, QWidget* parent)
    : CSkinnedDialog(parent, kPopupFlags),
      m_editPath(this),
      m_btnBrowse(QStringLiteral("BROW"), this),
      m_btnOK(QStringLiteral("OK2"), this),
      m_btnExit(QStringLiteral("EXIT2"), this),
      app_(app),
      m_strPath(InitialInstallPath(app->root_path())),
      browser_([](QWidget* owner) {
        // A cancelled browse gives a null QString, which becomes the "" that FolderBrowser
        // promises.
        return QFileDialog::getExistingDirectory(owner, QString(), QString(),
                                                 QFileDialog::ShowDirsOnly)
            .toStdString();
      }) {
  connect(&m_btnOK, &QAbstractButton::clicked, this, [this] { OnOK(); });
  connect(&m_btnBrowse, &QAbstractButton::clicked, this, [this] { OnBrowse(); });
  connect(&m_btnExit, &QAbstractButton::clicked, this, [this] { EndDialog(false); });
}

void CInstallPathDlg::OnInitDialog() {
  m_bmpBack = InstallBitmap(kInstallPathBitmap);
  m_editPath.SetBackColor(kFieldColor);
  m_editPath.setGeometry(32, 205, 228, 20);
  m_btnBrowse.move(266, 205);
  m_btnOK.move(366, 278);
  m_btnExit.move(445, 278);
  m_editPath.setText(QString::fromStdString(m_strPath));
  setFixedSize(576, 344);
  CenterOnScreen(this);
  setWindowTitle(ToolText(setup_ids::kProductName));
  m_editPath.setFocus();
}

void CInstallPathDlg::OnOK() {
  m_nRequiredMB = kRequiredMegabytes;
  // The member is overwritten before the checks, so after a refusal path() holds the refused text;
  // it is a usable folder only once the dialog was accepted.
  m_strPath = m_editPath.text().toStdString();
  if (const uint32_t message = CheckInstallPath(m_strPath)) {
    AskSetup(message, platform::MB_OK);
    return;
  }
  if (!CheckDiskSpace(m_strPath, m_nRequiredMB)) return;
  // Only now is a relative path absolute, as RootPath will hold it.
  if (const uint32_t message = CheckInstallFolderLength(m_strPath)) {
    AskSetup(message, platform::MB_OK);
    return;
  }
  EndDialog(true);
}

void CInstallPathDlg::OnBrowse() {
  const std::string chosen = browser_ ? browser_(this) : std::string();
  // Without a resulting path, both m_strPath and what the user typed stay as they were.
  if (std::optional<std::string> path = BrowsedInstallPath(chosen)) {
    m_strPath = *path;
    m_editPath.setText(QString::fromStdString(m_strPath));
  }
}


// ---- progress ----

CInstallProgressWnd::CInstallProgressWnd(CSetupApp* app, std::function<void()> on_closed)
    : QWidget(nullptr, Qt::Window | Qt::FramelessWindowHint), app_(app),
      on_closed_(std::move(on_closed)) {
  setWindowTitle(QStringLiteral("Tovask Install"));
  setGeometry(0, 0, 800, 600);
  setFixedSize(800, 600);
  CenterOnScreen(this);
  setWindowTitle(ToolText(setup_ids::kProductName));
  setWindowIcon(InstallerIcon());
  // Qt no longer clears the window before painting, so paintEvent has to cover all of it with the
  // pixmap.
  setAttribute(Qt::WA_OpaquePaintEvent);
  m_nPosition = 0;
}

// Only stores the position and schedules a repaint; the bar grows when paintEvent next runs. The
// value is not range-checked here.
void CInstallProgressWnd::SetProgress(int position) {
  m_nPosition = position;
  update();
}

void CInstallProgressWnd::paintEvent(QPaintEvent*) {
  // Loaded at the first paint, so memory_image() is null until then.
  if (m_memory.isNull()) m_memory = InstallBitmap(kProgressBitmap);
  const int right = ProgressBarRight(m_nPosition);
  if (right > 76) {
    // Drawn into the background itself, so the bar never shrinks back.
    QPainter mem(&m_memory);
    // QRect takes both corners as inside, hence right - 1: a right of 176 fills columns 76 to 175,
    // 100 pixels wide, and rows 447 to 458.
    mem.fillRect(QRect(QPoint(76, 447), QPoint(right - 1, 458)), QColor(0, 255, 255));
  }
  QPainter p(this);
  p.drawPixmap(0, 0, m_memory);
}

void CInstallProgressWnd::keyPressEvent(QKeyEvent* event) {
  if (!HandleInstallerKey(
          this, event,
          [this] {
            // Must precede close(), whose event closeEvent would otherwise ignore. The application
            // is told before the window closes, and on_closed_ runs last.
            closing_ = true;
            if (app_ != nullptr) app_->OnProgressWindowClosed();
            close();
            if (on_closed_) on_closed_();
          },
          nullptr)) {
    QWidget::keyPressEvent(event);
  }
}

void CInstallProgressWnd::closeEvent(QCloseEvent* event) {
  if (closing_) {
    QWidget::closeEvent(event);
  } else {
    event->ignore();
  }
}

}  // namespace install
