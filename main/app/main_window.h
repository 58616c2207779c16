// The main window of the program on the forms runtime: its controls laid out from the design,
// the display control instances embedded, every event handed to MainLogic, and the state shown
// again after each command. The character input dialog and the exit confirmation live here too.
#ifndef ETOVASK_MAIN_APP_MAIN_WINDOW_H_
#define ETOVASK_MAIN_APP_MAIN_WINDOW_H_

#include <QPointer>
#include <array>
#include <optional>
#include <functional>
#include <memory>
#include <vector>

#include "main/controls.h"
#include "main/layout.h"
#include "main/main_logic.h"
#include "main/state.h"
#include "platform/forms/form.h"
#include "platform/forms/picture_clip.h"
#include "platform/forms/readme_browser.h"
#include "platform/forms/widgets.h"

namespace mainapp {

// The controls the window hosts; the display widgets may be null (an invisible stand-in).
struct HostedControls {
  mainlogic::SearchControl* search = nullptr;
  std::array<mainlogic::DisplayControl*, 8> displays{};
  std::array<QWidget*, 8> display_widgets{};
  mainlogic::SoundControl* sound = nullptr;
  // Initial on the search control with the dictionary folder (ending in "/").
  std::function<bool(const std::u16string&)> initial;
};

struct StartOptions {
  std::string program_folder;     // pathdat: where userinfo.ini and the help page live
  std::string dictionary_folder;  // handed to Initial
  int screen_width = 800;
  int screen_height = 600;
};

class InputDialog;
class ExitDialog;
class PinyinDialog;

class MainWindow : public forms::Form, private mainlogic::MainHost {
 public:
  MainWindow(const HostedControls& controls, const StartOptions& options);
  ~MainWindow() override;

  // The start-up sequence after the window exists. On success the window shows; false when
  // Initial failed (message 160 has been shown, the window never showed, and it should close).
  bool Start();

  // While alive, the message boxes the window shows for the logic belong to `form`, the dialog
  // whose action raised them, rather than to the main window.
  class MessageOwner {
   public:
    MessageOwner(MainWindow* window, QWidget* form);
    ~MessageOwner();
    MessageOwner(const MessageOwner&) = delete;
    MessageOwner& operator=(const MessageOwner&) = delete;

   private:
    MainWindow* window_;
    QWidget* previous_;
  };

  // Events of display control instance `index` (stock DISPIDs and their arguments).
  void OnDisplayClick(int index);
  void OnDisplayDblClick(int index);
  void OnDisplayKeyDown(int key, int shift);
  void OnDisplayMouseMove(int index);

  mainlogic::MainState& state() { return state_; }
  // The start screen's user and server lines.
  const std::vector<QString>& info_lines() const { return info_lines_; }
  mainlogic::MainLogic& logic() { return *logic_; }
  mainlogic::SearchControl& search_control() { return *controls_.search; }
  const std::string& program_folder() const { return options_.program_folder; }
  // The reading dialog is gone: the commands come back and the window takes the focus.
  void ReadingDialogClosed();
  // For tests: the open reading dialog, if any.
  PinyinDialog* ReadingDialog();
  // Shows the state on the controls.
  void Sync();

  // For tests: the input dialog's OK with a text, as a user would type it.
  bool TypeInInputDialog(const QString& text, bool relations);
  // What Yes in the exit confirmation starts: the closing picture scrolls away.
  void BeginClosing();
  // For tests: the closing picture's scroll to its end without waiting; the number of draws.
  int RunClosingToEnd();
  // For tests: the dialogs, created on first use as the toolbar would.
  QWidget* InputDialogWidget();
  QWidget* ExitDialogWidget();

 private:
  // MainHost
  void ShowMessage(int id) override;
  void SetWaitCursor(bool on) override;
  void ShowRadicalImage(const std::u16string& code, bool new_form) override;
  void OpenQueryDialog(mainlogic::QueryKind kind) override;
  void OpenExitDialog() override;
  void ShowHelpPage(const std::string& path) override;
  void RedrawReadingBoxes() override;

  void BuildButtons();
  void BuildResults();
  void BuildInfo();
  void BuildBrowseMenu();
  void BuildOverlays();
  void PlaceForScreen();
  void ResetButtons();
  void KeyFrom(int& code, int shift);
  void PaintMenuRows();
  void ShowReadingBoxColours();
  void TickClosing();
  void FinishClosing();
  forms::PictureButton* Button(QWidget* parent, const char* name, int normal, double left, double top, int tooltip);
  forms::TextBox* Box(QWidget* parent, double l, double t, double w, double h, const QColor& back);

  mainlogic::MainState state_;
  HostedControls controls_;
  StartOptions options_;
  std::unique_ptr<mainlogic::MainLogic> logic_;
  std::vector<QString> info_lines_;

  // The window's controls by their design names.
  forms::Panel* moveform1_ = nullptr;
  forms::PictureButton *shuru_ = nullptr, *picture2_ = nullptr, *picture3_ = nullptr, *picture4_ = nullptr,
                       *picture5_ = nullptr, *picture6_ = nullptr, *copytool_ = nullptr, *fandabmp_ = nullptr,
                       *shuoxiaobmp_ = nullptr, *back_ = nullptr, *forward_ = nullptr, *helpbmp_ = nullptr,
                       *mintool_ = nullptr, *exitform_ = nullptr, *banquan_ = nullptr, *lioulan_ = nullptr,
                       *jieguo_ = nullptr, *xinxi_ = nullptr, *xianshi_ = nullptr;
  forms::Label *label1_ = nullptr, *label2_ = nullptr;
  forms::Panel *jieguotab_ = nullptr, *xinxitab_ = nullptr, *tovasktab_ = nullptr, *liulanmenu_ = nullptr,
               *liulanmenusub_ = nullptr, *banquanshow_ = nullptr, *unloadbmp_ = nullptr;
  QWidget* browse_disp_ = nullptr;
  forms::ReadMeBrowser* webbrowser_ = nullptr;
  std::array<forms::Panel*, 3> jieguozitu_{};
  std::array<forms::Panel*, 3> jieguoxintu_{};
  struct RowBoxes {
    forms::TextBox *text1, *text3, *text4, *text31, *text32, *text33, *text34;
  };
  std::array<RowBoxes, 3> row_boxes_{};
  std::array<forms::TextBox*, mainlogic::kInfoBoxes> text2_{};
  forms::PictureButton *xinbushoubmp_ = nullptr, *jioubushoubmp_ = nullptr;
  // The radical pictures' single border: a frame around each, shown with it.
  QWidget *xinbushou_frame_ = nullptr, *jioubushou_frame_ = nullptr;
  std::array<forms::PictureButton*, 2> menu_arrows_{};
  std::array<forms::PictureButton*, 30> menu_rows_{};
  forms::PictureClip menu_normal_, menu_highlight_;

  QPointer<InputDialog> input_dialog_;
  QPointer<ExitDialog> exit_dialog_;
  QPointer<PinyinDialog> reading_dialog_;
  forms::PictureClip radical_strip_;
  forms::Timer closing_timer_;
  std::unique_ptr<mainlogic::ClosingScroll> closing_;
  int32_t closing_drawn_offset_ = 0;  // the offset the closing picture is painted at
  QPixmap closing_picture_;
  bool closing_finished_ = false;
  QPoint drag_offset_;
  bool dragging_ = false;
  QWidget* message_owner_ = nullptr;  // see MessageOwner; null: the main window
};

}  // namespace mainapp

#endif  // ETOVASK_MAIN_APP_MAIN_WINDOW_H_
