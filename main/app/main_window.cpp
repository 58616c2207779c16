/*
 * Shows the state of the main logic as a Qt window and turns clicks and keys into calls on that
 * logic. A handler calls a method of logic_, which changes the shared state_, and Sync then copies
 * the state into the widgets; for a dialog, a message or a picture the logic calls back into the
 * window. The constructor builds the buttons, then the panels, then places them, and Start opens
 * the dictionary before the window shows. Leaving runs from the exit dialog through BeginClosing
 * and a timed scroll to FinishClosing, which unloads the window.
 */
#include "main/app/main_window.h"

#include <QApplication>
#include <QCursor>
#include <QFrame>
#include <QPainter>
#include <QTimer>
#include <utility>

#include "main/app/query_dialogs.h"
#include "main/dialog_logic.h"
#include "main/text_rules.h"
#include "platform/codepage.h"
#include "platform/forms/fonts.h"
#include "platform/forms/scale.h"
#include "platform/ini.h"
#include "platform/messages.h"
#include "platform/string_table.h"
#include "resources/artwork.h"

namespace mainapp {
namespace {

using mainlogic::QueryKind;

QString Str(int id) {
  const std::u16string s = platform::LoadString(static_cast<uint32_t>(id));
  return QString::fromStdU16String(s);
}

QString Q(const std::u16string& s) { return QString::fromStdU16String(s); }

// Places a control designed at (left, top, width, height) twips by the scaling rule: the place
// divided by ScaleX / ScaleY, and the size too when `size` is set.
void Place(QWidget* w, double l, double t, double wd, double h, bool size = true) {
  // The scales are divisors: at a scale of 2 a left of 3720 twips becomes 1860, and at 1 it stays
  // as designed. Without `size` the width and height are not used, which is why such callers may
  // pass 0.
  const double sx = forms::ScaleX(), sy = forms::ScaleY();
  if (size)
    forms::SetTwipsGeometry(w, l / sx, t / sy, wd / sx, h / sy);
  else
    w->move(forms::TwipsToPixelsX(l / sx), forms::TwipsToPixelsY(t / sy));
}

// The scaling rule for a control whose width (`width_scaled`) or height (`height_scaled`) keeps
// its designed twips: on a screen of other than 15 twips per pixel it keeps its designed size in
// twips, not in pixels.
void PlaceKeeping(QWidget* w, double l, double t, double wd, double h, bool width_scaled, bool height_scaled) {
  const double sx = forms::ScaleX(), sy = forms::ScaleY();
  // The position is divided in both directions whatever the flags say; they decide only about the
  // width and the height.
  forms::SetTwipsGeometry(w, l / sx, t / sy, width_scaled ? wd / sx : wd, height_scaled ? h / sy : h);
}

const QColor kInfoBack(255, 244, 227);

// Tone boxes hold a single mark; the Ming face draws the modifier letters too small to read.
QFont ToneFont() {
  QFont f(QStringLiteral("Noto Sans CJK TC"));
  f.setPixelSize(18);
  f.setBold(true);
  return f;
}
const QColor kHighlight(192, 255, 255);

// The system's scroll-bar colour: the groove of a classic scroll bar, halfway between the button
// face and its light edge.
QColor ScrollBarColor() { return QApplication::palette().color(QPalette::Active, QPalette::Midlight); }

// The indexes of the clickable reading boxes in text2_. BuildInfo tests for the same two ranges, 5
// to 8 and 18 to 21, when it attaches the press handler, so the two have to change together.
constexpr int kReadingBoxes[] = {5, 6, 7, 8, 18, 19, 20, 21};

}  // namespace

// ---- the character input dialog ---------------------------------------------------------------

class InputDialog : public forms::Form {
 public:
  explicit InputDialog(MainWindow* main) : forms::Form(main, true), main_(main) {
    setWindowTitle(QStringLiteral("输入查询"));
    setAttribute(Qt::WA_ShowWithoutActivating, false);
    Place(this, 0, 0, 6825, 5280);
    SetBackColor(Qt::white);
    SetPicture(134);
    text1_ = new forms::TextBox(this);
    text1_->setObjectName(QStringLiteral("Text1"));
    Place(text1_, 3720, 1430, 1455, 420);
    text1_->SetBackColor(QColor(0xEC, 0xE7, 0xE0));
    text1_->setFont(forms::DesignFont(QStringLiteral("新細明體"), 12));
    image9_ = new forms::PictureButton(this);
    image9_->setObjectName(QStringLiteral("Image9"));
    image9_->SetAutoSize(false);
    Place(image9_, 2250, 2310, 2655, 375, true);
    image7_ = new forms::PictureButton(this);
    image7_->setObjectName(QStringLiteral("Image7"));
    image7_->SetAutoSize(false);
    Place(image7_, 4130, 4860, 945, 360);
    image8_ = new forms::PictureButton(this);
    image8_->setObjectName(QStringLiteral("Image8"));
    image8_->SetAutoSize(false);
    Place(image8_, 5380, 4860, 945, 360);
    image9_->events.click = [this] { ToggleRelation(); };
    image7_->events.click = [this] { Ok(); };
    image8_->events.click = [this] { hide(); };
    image7_->events.mouse_move = [this](const forms::MouseArgs&) { image7_->ShowPicture(13508); };
    image7_->events.mouse_down = [this](const forms::MouseArgs&) { image7_->ShowPicture(13509); };
    image8_->events.mouse_move = [this](const forms::MouseArgs&) { image8_->ShowPicture(13511); };
    image8_->events.mouse_down = [this](const forms::MouseArgs&) { image8_->ShowPicture(13512); };
    // A move over the form itself means the pointer is on neither button, so both go back to their
    // plain picture. The buttons get no leave handler of their own here.
    mouse_move = [this](const forms::MouseArgs&) {
      image7_->ShowPicture(0);
      image8_->ShowPicture(0);
    };
    text1_->events.key_down = [this](int& code, int) {
      if (code == 13) {
        code = 0;
        Ok();
      } else if (code == 27) {
        code = 0;
        hide();
      }
    };
    // Losing the activation closes the dialog as Cancel does: it is hidden, and the object stays
    // for the next opening.
    deactivate = [this] { hide(); };
  }

  // The focus is set before ShowModal because the lines after it run only once the dialog has
  // gone. The text is cleared then, but the relation choice is kept, since the same object is
  // shown again next time.
  void ShowAndClear() {
    CenterOnScreen();
    text1_->setFocus();
    ShowModal();
    text1_->clear();
  }

  // Does what typing and pressing OK would do, without showing the dialog. The choice is switched
  // only when it differs from the wanted one, so that the flag, the mask and the picture change
  // together in ToggleRelation.
  bool Submit(const QString& text, bool relations) {
    text1_->setText(text);
    if (relations != relation_checked_) ToggleRelation();
    return Ok();
  }

 private:
  // The flag, the mask given to the logic and the picture of image9_ must agree, so this is the
  // one place that changes them after construction. The mask is 127, the low seven bits set, or 0.
  void ToggleRelation() {
    relation_checked_ = !relation_checked_;
    relation_mask_ = relation_checked_ ? 127 : 0;
    image9_->ShowPicture(relation_checked_ ? 13407 : 0);
  }

  bool Ok() {
    setCursor(resources::LoadCursor(103));
    // Until this function returns, messages raised by the logic have this dialog as their owner
    // and not the main window behind it.
    const MainWindow::MessageOwner owner(main_, this);
    const bool done = main_->logic().InputDialogOk(text1_->text().toStdU16String(), relation_mask_);
    main_->Sync();
    // When the logic does not accept the text the dialog stays up with the text in it, so the user
    // can correct it. The result also goes back to Submit.
    if (done) hide();
    unsetCursor();
    return done;
  }

  MainWindow* main_;
  forms::TextBox* text1_;
  forms::PictureButton *image7_, *image8_, *image9_;
  bool relation_checked_ = false;
  int16_t relation_mask_ = 0;
};

// ---- the exit confirmation --------------------------------------------------------------------

class ExitDialog : public forms::Form {
 public:
  ExitDialog(QWidget* owner, std::function<void()> yes) : forms::Form(owner, true), yes_(std::move(yes)) {
    Place(this, 0, 0, 4140, 2910);
    SetPicture(139);
    image1_ = new forms::PictureButton(this);
    image2_ = new forms::PictureButton(this);
    image1_->setObjectName(QStringLiteral("Image1"));
    image2_->setObjectName(QStringLiteral("Image2"));
    Place(image1_, 1350, 1650, 555, 555, false);
    Place(image2_, 2360, 1650, 555, 555, false);
    for (auto* b : {image1_, image2_}) {
      b->SetAutoSize(false);
      b->resize(37, 37);
    }
    image1_->events.mouse_move = [this](const forms::MouseArgs&) { image1_->ShowPicture(13902); };
    image2_->events.mouse_move = [this](const forms::MouseArgs&) { image2_->ShowPicture(13904); };
    image2_->events.mouse_down = [this](const forms::MouseArgs&) { image2_->ShowPicture(13904); };
    image1_->events.click = [this] { Yes(); };
    image2_->events.click = [this] { No(); };
    mouse_move = [this](const forms::MouseArgs&) {
      image1_->ShowPicture(0);
      image2_->ShowPicture(0);
    };
    key_down = [this](int& code, int) {
      if (code == 13) Yes();
      else if (code == 27) No();
    };
  }

  void Yes() {
    image1_->ShowPicture(13902);
    // Hiding instead of unloading also keeps this object, and with it yes_, available for the call
    // on the next line.
    hide();  // ends the modal show; the main window scrolls the closing picture
    if (yes_) yes_();
  }
  void No() {
    image2_->ShowPicture(13904);
    Unload();
  }

 private:
  std::function<void()> yes_;
  forms::PictureButton *image1_, *image2_;
};

// ---- the main window --------------------------------------------------------------------------

MainWindow::MainWindow(const HostedControls& controls, const StartOptions& options)
    : forms::Form(nullptr, true), controls_(controls), options_(options) {
  // Forms and panels name their pictures by number. The loader that turns a number into a bitmap
  // is therefore set ahead of SetPicture(138), the first call here that passes one.
  forms::SetPictureLoader([](int n) { return resources::LoadBitmap(n); });
  mainlogic::MainHost& host = *this;
  // The logic works on this window's own state_, which is how its changes become visible to Sync,
  // and reaches the window only as a MainHost.
  logic_ = std::make_unique<mainlogic::MainLogic>(state_, *controls_.search, controls_.displays,
                                                  *controls_.sound, host, options_.program_folder);
  setWindowTitle(Str(101));
  setWindowIcon(resources::LoadIcon(102));
  SetBackColor(Qt::white);
  SetPicture(138);
  setAttribute(Qt::WA_DeleteOnClose, false);

  moveform1_ = new forms::Panel(this);
  forms::SetTwipsGeometry(moveform1_, 0, 0, 12495, 150);  // not scaled
  moveform1_->setObjectName(QStringLiteral("moveform1"));
  // A drag needs the left button alone; the keys held with it do not matter.
  moveform1_->events.mouse_down = [this](const forms::MouseArgs& a) {
    moveform1_->setEnabled(mainlogic::DragStripEnabled(options_.screen_height, moveform1_->isEnabled()));
    dragging_ = a.button == forms::kLeftButton;
    if (dragging_) {
      moveform1_->setCursor(Qt::SizeAllCursor);
      // Keeps the distance from the frame's corner to the pointer, so the window does not jump
      // when the drag starts. A press at (510, 205) on a frame at (500, 200) stores (10, 5); a
      // move to (610, 305) then puts the frame at (600, 300).
      drag_offset_ = QPoint(a.screen_x, a.screen_y) - frameGeometry().topLeft();
    }
  };
  moveform1_->events.mouse_move = [this](const forms::MouseArgs& a) {
    if (dragging_ && a.button == forms::kLeftButton) move(QPoint(a.screen_x, a.screen_y) - drag_offset_);
  };
  moveform1_->events.mouse_up = [this](const forms::MouseArgs&) {
    dragging_ = false;
    moveform1_->unsetCursor();
  };

  // The buttons are made before the panels, so handlers built in there must not copy a panel
  // pointer yet; see the tab helper.
  BuildButtons();
  // An empty widget stands in when display instance 7 has none, so Sync and PlaceForScreen can use
  // browse_disp_ without testing for null.
  browse_disp_ = controls_.display_widgets[7] != nullptr ? controls_.display_widgets[7] : new QWidget(this);
  browse_disp_->setParent(this);
  BuildResults();
  BuildInfo();
  tovasktab_ = new forms::Panel(this);
  if (QWidget* w = controls_.display_widgets[0]) w->setParent(tovasktab_);
  webbrowser_ = new forms::ReadMeBrowser(this);
  BuildOverlays();
  BuildBrowseMenu();
  // Controls go by their design names, as the window's tests find them.
  for (auto [w, name] : {std::pair<QWidget*, const char*>{jieguotab_, "jieguotab"}, {xinxitab_, "xinxitab"},
                         {tovasktab_, "tovasktab"}, {liulanmenu_, "LiuLanMenu"}, {banquanshow_, "banquanshow"},
                         {unloadbmp_, "unloadbmp"}, {webbrowser_, "WebBrowser1"}})
    w->setObjectName(QLatin1String(name));
  // Front to back: chapter menu, rights panel, closing picture, help page, page view,
  // information view, results view, browse page.
  browse_disp_->lower();
  jieguotab_->raise();
  xinxitab_->raise();
  tovasktab_->raise();
  webbrowser_->raise();
  unloadbmp_->raise();
  banquanshow_->raise();
  liulanmenu_->raise();

  paint = [this](QPainter& p) {
    p.setPen(QColor(128, 64, 64));
    QFont f = font();
    f.setPointSize(10);
    p.setFont(f);
    const double sx = forms::ScaleX(), sy = forms::ScaleY();
    const int x = forms::TwipsToPixelsX(3600 / sx);
    const QFontMetrics m(f);
    const double ys[] = {3560, 3800, 4040};
    const QString lines[] = {Str(155) + QStringLiteral("1.0"), info_lines_.size() > 0 ? info_lines_[0] : QString(),
                             info_lines_.size() > 1 ? info_lines_[1] : QString()};
    // drawText takes the baseline, so the ascent is added to turn the designed top of each line
    // into one. The second and third line are empty until Start has filled info_lines_.
    for (int i = 0; i < 3; ++i) p.drawText(x, forms::TwipsToPixelsY(ys[i] / sy) + m.ascent(), lines[i]);
  };
  mouse_move = [this](const forms::MouseArgs&) { ResetButtons(); };
  key_down = [this](int& code, int shift) { KeyFrom(code, shift); };

  closing_timer_.SetInterval(15);
  closing_timer_.tick = [this] { TickClosing(); };
  // Closes what may still be open beside the window and stops the scroll. The main program copies
  // this handler and calls it from the one it puts in its place, so both parts run at unload.
  unload = [this] {
    if (input_dialog_) input_dialog_->Unload();
    if (exit_dialog_) exit_dialog_->Unload();
    closing_timer_.SetEnabled(false);
  };
  // Comes last because it places the panels, the browse page and the chapter menu, all of which
  // must exist by now.
  PlaceForScreen();
}

// Qt deletes the children of a widget along with it. A display widget still parented in this
// window would be deleted here and then again by the control that owns it.
MainWindow::~MainWindow() {
  // The display widgets belong to their controls: hand them back before our children go.
  for (QWidget* w : controls_.display_widgets)
    if (w != nullptr) w->setParent(nullptr);
}

// Makes a button at a designed place in twips, taking its size from the pictures; the hover and
// pressed pictures are looked up from the number of the normal one. A tooltip of 0 means none, as
// for back_ and forward_, which get theirs from the view while the pointer moves over them.
forms::PictureButton* MainWindow::Button(QWidget* parent, const char* name, int normal, double left, double top,
                                         int tooltip) {
  auto* b = new forms::PictureButton(parent);
  b->setObjectName(QLatin1String(name));
  const resources::ButtonPictures p = resources::PictureButtonStates(normal);
  b->SetPictures(p.normal, p.hover, p.pressed);
  Place(b, left, top, 0, 0, false);
  if (tooltip != 0) b->setToolTip(Str(tooltip));
  return b;
}

// Makes a box that only shows text. It takes the focus by a click but not by the Tab key, and once
// it has the focus its keys still go to the keyboard commands through KeyFrom.
forms::TextBox* MainWindow::Box(QWidget* parent, double l, double t, double w, double h, const QColor& back) {
  auto* b = new forms::TextBox(parent);
  Place(b, l, t, w, h);
  b->SetBackColor(back);
  b->setReadOnly(true);
  b->setFocusPolicy(Qt::ClickFocus);
  b->events.key_down = [this](int& code, int shift) { KeyFrom(code, shift); };
  return b;
}

// The common way for keys pressed in the form, its panels and its boxes. The caller's code is set
// to 0 to mark the key as used, so the value has to be copied before the logic gets it.
void MainWindow::KeyFrom(int& code, int shift) {
  const int key = code;
  code = 0;
  logic_->KeyDown(key, shift);
  Sync();
}

void MainWindow::BuildButtons() {
  shuru_ = Button(this, "shuru", 13801, 110, 420, 102);
  picture2_ = Button(this, "Picture2", 13804, 1190, 420, 103);
  picture3_ = Button(this, "Picture3", 13807, 2265, 420, 104);
  picture4_ = Button(this, "Picture4", 13810, 3350, 420, 105);
  picture5_ = Button(this, "Picture5", 119, 4990, 230, 106);
  picture6_ = Button(this, "Picture6", 116, 5730, 230, 107);
  copytool_ = Button(this, "Copytool", 13908, 6560, 230, 108);
  fandabmp_ = Button(this, "fandabmp", 110, 7330, 230, 109);
  shuoxiaobmp_ = Button(this, "shuoxiaobmp", 113, 8100, 230, 110);
  back_ = Button(this, "back", 122, 8880, 225, 0);
  forward_ = Button(this, "Forward", 125, 9390, 230, 0);
  helpbmp_ = Button(this, "helpbmp", 128, 9990, 230, 117);
  mintool_ = Button(this, "Mintool", 13905, 10600, 230, 119);
  exitform_ = Button(this, "Exitform", 131, 11200, 230, 120);
  banquan_ = Button(this, "banquan", 13813, 10910, 6960, 149);
  banquan_->setCursor(resources::LoadCursor(101));
  lioulan_ = Button(this, "lioulan", 10101, 5280, 8580, 150);
  jieguo_ = Button(this, "jieguo", 101, 6500, 8580, 121);
  xinxi_ = Button(this, "xinxi", 104, 7940, 8580, 122);
  xianshi_ = Button(this, "xianshi", 107, 9440, 8580, 123);
  label1_ = new forms::Label(this);
  label2_ = new forms::Label(this);
  label1_->setObjectName(QStringLiteral("Label1"));
  label2_->setObjectName(QStringLiteral("Label2"));
  PlaceKeeping(label1_, 60, 8715, 2040, 255, false, false);
  PlaceKeeping(label2_, 2100, 8715, 2355, 255, false, false);
  for (auto* l : {label1_, label2_}) l->SetColors(QColor(130, 185, 227), QColor(0, 42, 81));

  // Gives a button its command. The logic changes only the state, so each click ends with Sync;
  // without it the window would go on showing the old view.
  auto act = [this](forms::PictureButton* b, std::function<void()> fn) {
    b->events.click = [this, fn] {
      fn();
      Sync();
    };
  };
  act(shuru_, [this] { logic_->QueryButton(QueryKind::kInput); });
  act(picture2_, [this] { logic_->QueryButton(QueryKind::kRadical); });
  act(picture3_, [this] { logic_->QueryButton(QueryKind::kPinyin); });
  act(picture4_, [this] { logic_->QueryButton(QueryKind::kOrder); });
  act(picture5_, [this] { logic_->Pronounce(); });
  act(picture6_, [this] { logic_->Print(); });
  act(copytool_, [this] { logic_->Copy(); });
  act(fandabmp_, [this] { logic_->ZoomIn(); });
  act(shuoxiaobmp_, [this] { logic_->ZoomOut(); });
  act(back_, [this] { logic_->Back(); });
  act(forward_, [this] { logic_->Forward(); });
  act(helpbmp_, [this] { logic_->Help(); });
  act(mintool_, [this] { showMinimized(); });
  act(exitform_, [this] { logic_->Exit(); });
  act(banquan_, [this] { logic_->Rights(); });
  act(lioulan_, [this] { logic_->BrowseTab(); });
  // A tab that brings its view up gives the view's panel the focus, so that the keys go on to
  // the keyboard commands.
  auto tab = [this](forms::PictureButton* b, std::function<bool()> fn, forms::Panel* MainWindow::*panel) {
    b->events.click = [this, fn, panel] {
      const bool up = fn();
      Sync();
      if (up) (this->*panel)->setFocus();
    };
  };
  tab(jieguo_, [this] { return logic_->ResultsTab(); }, &MainWindow::jieguotab_);
  tab(xinxi_, [this] { return logic_->InfoTab(); }, &MainWindow::xinxitab_);
  tab(xianshi_, [this] { return logic_->BookTab(); }, &MainWindow::tovasktab_);

  // Looks: pressed on a press, hover on a move, when the command can act.
  const auto& s = state_;
  // Gives a button its pressed and hover looks. A move first resets the other buttons, which
  // clears the hover look of the one the pointer came from. `active` is asked at each event, so a
  // button whose command cannot act in the current view stays plain.
  auto looks = [this](forms::PictureButton* b, std::function<bool()> active) {
    b->events.mouse_down = [b, active](const forms::MouseArgs&) {
      if (active()) b->ShowLook(forms::PictureButton::kPressed);
    };
    b->events.mouse_move = [this, b, active](const forms::MouseArgs&) {
      ResetButtons();
      b->ShowLook(active() ? forms::PictureButton::kHover : forms::PictureButton::kNormal);
    };
  };
  auto always = [] { return true; };
  for (auto* b : {shuru_, picture2_, picture3_, picture4_, helpbmp_, mintool_, exitform_, lioulan_, jieguo_, xinxi_,
                  xianshi_})
    looks(b, always);
  // A move over a view tab also shows the browse tab as the mark of its view or plainly.
  for (auto* b : {jieguo_, xinxi_, xianshi_}) {
    // The handler that `looks` has set is copied first and then called from the new one. This loop
    // therefore has to follow the `looks` calls, which would overwrite what it installs.
    const forms::MouseHandler own = b->events.mouse_move;
    b->events.mouse_move = [this, own](const forms::MouseArgs& a) {
      own(a);
      lioulan_->ShowLook(state_.lioulanclick ? forms::PictureButton::kHover : forms::PictureButton::kNormal);
    };
  }
  // Capturing s by reference refers to state_ itself and not to the local name, so these handlers
  // stay valid after BuildButtons has returned.
  looks(picture5_, [&s] { return s.xinxiclick && !s.danzitu; });
  looks(picture6_, [this] { return logic_->PrintCopyActive(); });
  looks(copytool_, [this] { return logic_->PrintCopyActive(); });
  // In the page view exactly one of the two zoom buttons can act: this one while PageZoomed is
  // false, the next one while it is true. In the browse view both can.
  looks(fandabmp_, [&s] { return (s.xianshiclick && !s.PageZoomed) || s.lioulanclick; });
  looks(shuoxiaobmp_, [&s] { return (s.xianshiclick && s.PageZoomed) || s.lioulanclick; });
  looks(back_, [this] { return logic_->BackActive(); });
  looks(forward_, [this] { return logic_->ForwardActive(); });
  // Their tooltips follow the view; where no rule gives one, the button keeps the one it has.
  auto tooltip = [](forms::PictureButton* b, std::function<std::optional<int>()> id) {
    // Wraps the existing move handler, so it must be called after `looks` for the same button. An
    // empty result from `id` leaves the tooltip alone.
    const forms::MouseHandler own = b->events.mouse_move;
    b->events.mouse_move = [b, own, id](const forms::MouseArgs& a) {
      own(a);
      if (const std::optional<int> t = id()) b->setToolTip(Str(*t));
    };
  };
  tooltip(back_, [this] { return logic_->BackToolTip(); });
  tooltip(forward_, [this] { return logic_->ForwardToolTip(); });
}

// Builds the three result rows, each with a glyph box on the left and a strip of seven text boxes
// on the right. Sync fills the boxes and hides the rows that have no result.
void MainWindow::BuildResults() {
  jieguotab_ = new forms::Panel(this);
  jieguotab_->SetPicture(140);
  jieguotab_->events.key_down = [this](int& code, int shift) { KeyFrom(code, shift); };
  const double tops[] = {840, 3000, 5280};
  for (int r = 0; r < 3; ++r) {
    auto* zitu = new forms::Panel(jieguotab_);
    Place(zitu, 240, tops[r], 1800, 1710);
    zitu->SetPicture(14001);
    zitu->setObjectName(QStringLiteral("jieguozitu%1").arg(r));
    zitu->setToolTip(Str(124));
    zitu->setCursor(Qt::PointingHandCursor);  // the glyph box's own pointer: a click opens the character
    zitu->events.click = [this, r] {
      if (logic_->SelectRow(r)) xinxitab_->setFocus();
      Sync();
    };
    zitu->events.key_down = [this](int& code, int shift) { KeyFrom(code, shift); };
    jieguozitu_[static_cast<size_t>(r)] = zitu;
    // Rows 0, 1 and 2 hold the display instances 2, 3 and 4. OnDisplayClick turns the index back
    // by subtracting 2, so the two have to agree.
    if (QWidget* w = controls_.display_widgets[static_cast<size_t>(2 + r)]) {
      w->setParent(zitu);
      Place(w, 540, 500, 680, 680);
      w->setToolTip(Str(124));
    }
    auto* strip = new forms::Panel(jieguotab_);
    Place(strip, 2280, tops[r], 7740, 1635);
    strip->SetPicture(14002);
    strip->SetInputEnabled(false);  // its boxes only show
    jieguoxintu_[static_cast<size_t>(r)] = strip;
    const QColor cyan(51, 203, 249), blue(0, 150, 255);
    RowBoxes& b = row_boxes_[static_cast<size_t>(r)];
    b.text3 = Box(strip, 1290, 250, 975, 285, cyan);
    b.text1 = Box(strip, 3820, 250, 985, 285, cyan);
    b.text4 = Box(strip, 6120, 250, 975, 285, cyan);
    const double w32 = r == 0 ? 865 : 855, w33 = r <= 1 ? 865 : 855;
    b.text31 = Box(strip, 840, 1080, 865, 285, blue);
    b.text32 = Box(strip, 2640, 1080, w32, 285, blue);
    b.text33 = Box(strip, 4790, 1080, w33, 285, blue);
    b.text34 = Box(strip, 6480, 1080, 975, 285, blue);
    for (auto* t : {b.text1, b.text3, b.text4, b.text31, b.text32, b.text33, b.text34}) {
      t->setAlignment(Qt::AlignCenter);
      t->setFont(forms::DesignFont(QStringLiteral("新細明體"), 10));
    }
    // A tone mark alone in its box needs a larger face to be seen.
    for (auto* t : {b.text32, b.text34}) t->setFont(ToneFont());
  }
}

// Builds the information view. The number given to `make` is the slot in text2_, and Sync writes
// state_.Text2 with the same number into it, so the numbering is shared with the logic and cannot
// be changed here alone.
void MainWindow::BuildInfo() {
  xinxitab_ = new forms::Panel(this);
  xinxitab_->SetPicture(150);
  xinxitab_->events.key_down = [this](int& code, int shift) { KeyFrom(code, shift); };
  auto make = [this](int i, double l, double t, double w, double h, double points) {
    auto* b = Box(xinxitab_, l, t, w, h, kInfoBack);
    // A size of 0 leaves the default font. The tone boxes, 9 to 12 and 22 to 25, get their own
    // font further down; boxes 21 and 26 to 28 keep the default.
    if (points > 0) b->setFont(forms::DesignFont(QStringLiteral("新細明體"), points));
    b->setAlignment(Qt::AlignCenter);
    text2_[static_cast<size_t>(i)] = b;
    if ((i >= 5 && i <= 8) || (i >= 18 && i <= 21)) {
      b->events.mouse_down = [this, i](const forms::MouseArgs&) {
        logic_->ReadingBoxDown(i);
        Sync();
      };
      // The pointer changes only over a box with text in it. It is chosen at each move because
      // Sync can fill or empty the box at any time.
      b->events.mouse_move = [this, b](const forms::MouseArgs&) {
        if (b->text().isEmpty())
          b->unsetCursor();
        else
          b->setCursor(resources::LoadCursor(102));
      };
    }
  };
  make(0, 1365, 1485, 980, 285, 12);
  make(1, 1365, 1965, 980, 290, 9.75);
  make(2, 1365, 2420, 980, 290, 9.75);
  make(3, 1365, 2920, 2490, 290, 8.25);
  make(4, 1365, 3400, 2490, 290, 8.25);
  const double lefts_tops[] = {3900, 4375, 4855, 5335};
  for (int k = 0; k < 4; ++k) make(5 + k, 1155, lefts_tops[k], 870, 290, 9.75);
  for (int k = 0; k < 4; ++k) make(9 + k, 3000, lefts_tops[k], 870, 290, 0);
  make(13, 5400, 960, 980, 360, 12);
  make(14, 5390, 1980, 980, 290, 9.75);
  make(15, 5390, 2460, 980, 290, 9.75);
  make(16, 5390, 2940, 2490, 290, 8.25);
  make(17, 5390, 3420, 2490, 290, 8.25);
  const double right_tops[] = {3930, 4395, 4875, 5355};
  for (int k = 0; k < 4; ++k) make(18 + k, 5160, right_tops[k], 870, 290, k < 3 ? 8.25 : 0);
  const double tone_tops[] = {3925, 4395, 4875, 5355};
  for (int k = 0; k < 4; ++k) make(22 + k, 7005, tone_tops[k], 870, 290, 0);
  make(26, 2680, 6575, 975, 290, 0);
  make(27, 4675, 6575, 975, 290, 0);
  make(28, 6750, 6575, 975, 290, 0);
  // Boxes 0 and 13 are never shown, as radical pictures are used in this view. They still exist
  // and get their text, so the numbering has no gaps, and Sync leaves them out when it shows the
  // others.
  text2_[0]->hide();
  text2_[13]->hide();
  for (int i : {9, 10, 11, 12, 22, 23, 24, 25}) text2_[static_cast<size_t>(i)]->setFont(ToneFont());
  for (int i = 0; i < mainlogic::kInfoBoxes; ++i) text2_[static_cast<size_t>(i)]->setObjectName(QStringLiteral("Text2_%1").arg(i));
  // The stroke orders are written in the system's scroll-bar colour.
  for (int i : {3, 4, 16, 17}) text2_[static_cast<size_t>(i)]->SetForeColor(ScrollBarColor());
  // Each radical picture sits in a frame of its own size, its fixed single border; the frame keeps
  // its designed height in twips.
  auto radical = [this](const char* name, double l, double t, QWidget** frame) {
    auto* f = new QFrame(xinxitab_);
    f->setObjectName(QLatin1String(name));
    f->setFrameStyle(QFrame::Box | QFrame::Plain);
    f->setLineWidth(1);
    QPalette pal = f->palette();
    pal.setColor(QPalette::WindowText, Qt::black);
    f->setPalette(pal);
    PlaceKeeping(f, l, t, 975, 300, true, false);
    auto* b = new forms::PictureButton(f);
    b->SetAutoSize(false);
    // The button fills the inside of the border, so the line width and the size of the frame must
    // be set before this. At scale 1 and 15 twips per pixel the frame is 65 by 20 pixels and the
    // button 63 by 18.
    b->setGeometry(f->contentsRect());
    *frame = f;
    return b;
  };
  xinbushoubmp_ = radical("xinbushoubmp", 1365, 1485, &xinbushou_frame_);
  jioubushoubmp_ = radical("jioubushoubmp", 5390, 1500, &jioubushou_frame_);
  const double glyphs[3][4] = {{8210, 980, 2535, 6015}, {3000, 1800, 480, 480}, {7050, 1800, 480, 480}};
  // Display instance 1 is the large entry image, which Sync places again on each pass; 5 and 6
  // keep the place given here and are hidden while that image is enlarged.
  const int instances[3] = {1, 5, 6};
  for (int k = 0; k < 3; ++k) {
    if (QWidget* w = controls_.display_widgets[static_cast<size_t>(instances[k])]) {
      w->setParent(xinxitab_);
      Place(w, glyphs[k][0], glyphs[k][1], glyphs[k][2], glyphs[k][3]);
    }
  }
}

// Builds the rights panel and the closing picture, which cover the views. A click on the rights
// panel gives the same command as the banquan_ button.
void MainWindow::BuildOverlays() {
  banquanshow_ = new forms::Panel(this);
  banquanshow_->events.click = [this] {
    logic_->Rights();
    Sync();
  };
  banquanshow_->events.key_down = [this](int& code, int shift) { KeyFrom(code, shift); };
  unloadbmp_ = new forms::Panel(this);
  unloadbmp_->SetBackColor(QColor(246, 239, 222));
  unloadbmp_->paint = [this](QPainter& p) {
    // Nothing is drawn before BeginClosing has made the scroll and loaded the picture. The shift
    // is negated because the picture moves upwards as the offset grows.
    if (closing_ == nullptr || closing_picture_.isNull()) return;
    p.drawPixmap(0, -mainlogic::ClosingScroll::PixelShift(closing_drawn_offset_, forms::TwipsPerPixelY()),
                 closing_picture_);
  };
  unloadbmp_->events.click = [this] {
    // A click during the closing skips the rest of the scroll.
    if (state_.ClosingStarted) FinishClosing();
  };
}

void MainWindow::BuildBrowseMenu() {
  liulanmenu_ = new forms::Panel(this);
  liulanmenu_->SetBackColor(QColor(0, 42, 81));
  liulanmenu_->events.key_down = [this](int& code, int shift) { KeyFrom(code, shift); };
  menu_arrows_[0] = Button(liulanmenu_, "LiuLanMenuArrow0", 170, 0, 0, 0);
  menu_arrows_[1] = Button(liulanmenu_, "LiuLanMenuArrow1", 17003, 0, 7440, 0);
  liulanmenusub_ = new forms::Panel(liulanmenu_);
  Place(liulanmenusub_, 0, 240, 1245, 7214);
  liulanmenusub_->SetPicture(17006);
  liulanmenusub_->events.key_down = [this](int& code, int shift) { KeyFrom(code, shift); };
  menu_normal_.SetPicture(resources::LoadBitmap(17006));
  menu_highlight_.SetPicture(resources::LoadBitmap(17007));
  for (auto* clip : {&menu_normal_, &menu_highlight_}) {
    // The strip has one cell for each of 49 chapters, more than the 30 rows that fit, so a row
    // shows a changing item; see PaintMenuRows.
    clip->SetRows(49);
    clip->SetCols(1);
  }
  for (int i = 0; i < 30; ++i) {
    auto* row = new forms::PictureButton(liulanmenusub_);
    row->SetAutoSize(false);
    // Row i starts at 240 times i, so the last one, row 29, runs from 6960 to 7200 and still fits
    // the panel's height of 7214.
    Place(row, 0, 240.0 * i, 1245, 240);
    row->events.click = [this, i] {
      logic_->MenuRow(i);
      Sync();
    };
    row->events.mouse_move = [this](const forms::MouseArgs&) {
      menu_arrows_[0]->ShowPicture(170);
      menu_arrows_[1]->ShowPicture(17003);
    };
    menu_rows_[static_cast<size_t>(i)] = row;
  }
  for (int k = 0; k < 2; ++k) {
    forms::PictureButton* a = menu_arrows_[static_cast<size_t>(k)];
    a->events.click = [this, k] {
      logic_->MenuArrow(k);
      Sync();
    };
    a->events.mouse_down = [a](const forms::MouseArgs&) { a->ShowLook(forms::PictureButton::kPressed); };
    // Sets both arrows, so that going straight from one to the other leaves only the one under the
    // pointer marked. The rows above set both back to plain.
    a->events.mouse_move = [this, k](const forms::MouseArgs&) {
      menu_arrows_[0]->ShowPicture(k == 0 ? 17001 : 170);
      menu_arrows_[1]->ShowPicture(k == 1 ? 17004 : 17003);
    };
  }
}

// Draws each visible row with the item that the logic has scrolled to that place. The picture cell
// is chosen by item number and not by row, and the selected item comes from the highlighted strip,
// so it keeps its mark while the list scrolls.
void MainWindow::PaintMenuRows() {
  for (int i = 0; i < 30; ++i) {
    const int item = logic_->MenuItemAt(i);
    const forms::PictureClip& clip = item == state_.MenuSelectedItem ? menu_highlight_ : menu_normal_;
    menu_rows_[static_cast<size_t>(i)]->ShowPixmap(clip.Cell(item));
  }
}

// Sizes the window to the screen and lays out the panels. There are two tables of places that
// differ by a few twips, one for a horizontal scale of exactly 1 and one for all other scales.
void MainWindow::PlaceForScreen() {
  const mainlogic::PixelRect g = mainlogic::MainWindowGeometry(
      options_.screen_width, options_.screen_height, forms::TwipsPerPixelX(), forms::TwipsPerPixelY());
  setGeometry(g.left, g.top, g.width, g.height);
  const bool unit = forms::ScaleX() == 1.0f;
  // Both helpers take the height before the width, unlike Place and SetTwipsGeometry. The values
  // 7680, 10870 for jieguotab_ thus make it 10870 twips wide and 7680 high.
  auto fixed = [](QWidget* w, double l, double t, double h, double wd) { forms::SetTwipsGeometry(w, l, t, wd, h); };
  auto scaled = [](QWidget* w, double l, double t, double h, double wd) { Place(w, l, t, wd, h); };
  if (unit) {
    fixed(jieguotab_, 0, 830, 7680, 10870);
    fixed(xinxitab_, 0, 840, 7680, 10870);
    fixed(tovasktab_, 10, 830, 7680, 10860);
    fixed(webbrowser_, 0, 810, 7725, 10890);
    fixed(browse_disp_, 1260, 830, 7675, 9610);
    fixed(banquanshow_, 10, 840, 7660, 10850);
    fixed(unloadbmp_, 0, 840, 7680, 10870);
  } else {
    scaled(jieguotab_, 10, 840, 7680, 10880);
    scaled(xinxitab_, 0, 840, 7680, 10870);
    scaled(tovasktab_, 0, 840, 7680, 10870);
    // Replaces the left of 10910 twips that BuildButtons gave this button.
    Place(banquan_, 11000, 6960, 0, 0, false);
    scaled(webbrowser_, 0, 820, 7695, 10880);
    scaled(browse_disp_, 1260, 830, 7685, 9610);
    scaled(banquanshow_, 10, 840, 7660, 10850);
    scaled(unloadbmp_, 0, 840, 7680, 10870);
  }
  // The page display fills its panel, so it is sized in pixels after the panel has got its own
  // size above.
  if (QWidget* w = controls_.display_widgets[0]) w->setGeometry(0, 0, tovasktab_->width(), tovasktab_->height());
  Place(liulanmenu_, 0, 820, 1260, 7695);
  moveform1_->setEnabled(mainlogic::DragStripEnabled(options_.screen_height, true));
}

// Prepares the start lines and the displays, opens the dictionary and only then shows the window.
// On failure message 160 has been shown, the window is still hidden and the caller must not enter
// the event loop.
bool MainWindow::Start() {
  // The start screen's lines: values cut to what the 256-byte buffer of the design held, on a
  // character boundary.
  const std::string ini = options_.program_folder + "/userinfo.ini";
  auto read = [&](const char16_t* section, const char16_t* key) {
    const std::u16string v = platform::GetPrivateProfileString(section, key, u"", 4096, ini);
    // The limit is 255 bytes because the buffer's last byte held the terminator. Of a text made of
    // two-byte characters 127 fit, 254 bytes in all, and the half that would fill the last byte is
    // left out.
    return Q(mainlogic::CutToBytes(v, 255, [](std::u16string_view s) { return platform::AnsiLength(s); }));
  };
  info_lines_ = {Str(153) + read(u"USERINFO", u"LogonName"), Str(163) + read(u"SERVERINFO", u"ServerIP")};
  for (int i : {1}) controls_.displays[static_cast<size_t>(i)]->MySetBKColor(255, 255, 255);
  // Instance 0 is the page view and 7 the browse page; the two that show whole pages get the
  // magnifier mode.
  for (int i : {0, 7}) {
    controls_.displays[static_cast<size_t>(i)]->MySetBKColor(24, 105, 165);
    controls_.displays[static_cast<size_t>(i)]->MySetDispMode(mainlogic::kModeMagnifier);
  }
  // Brings the widgets into line with the starting state, so the first picture on the screen does
  // not show every panel at once.
  Sync();
  std::string folder = options_.dictionary_folder;
  // The search control is given the folder with a slash at its end: "/data" becomes "/data/",
  // while "/" stays as it is.
  if (folder.empty() || folder.back() != '/') folder += '/';
  // A missing `initial` function counts as a failed start too.
  const bool ok = controls_.initial && controls_.initial(QString::fromStdString(folder).toStdU16String());
  if (!ok) {
    ShowMessage(160);
    return false;
  }
  show();
  return true;
}

// Copies the whole state into the widgets. It runs after each command and may run at any time,
// since repeating it with an unchanged state gives the same window. A new field in the state has
// no effect on the screen until it is also handled here.
void MainWindow::Sync() {
  const auto& s = state_;
  jieguotab_->setVisible(s.jieguotab_visible);
  xinxitab_->setVisible(s.xinxitab_visible);
  tovasktab_->setVisible(s.tovasktab_visible);
  liulanmenu_->setVisible(s.LiuLanMenu_visible);
  browse_disp_->setVisible(s.browse_page_visible);
  banquanshow_->setVisible(s.banquanshow_visible);
  // The picture is loaded when the panel is first shown; the test keeps later passes from loading
  // it again.
  if (s.banquanshow_visible && banquanshow_->picture() != 15003) banquanshow_->SetPicture(15003);
  webbrowser_->setVisible(s.WebBrowser_visible);
  unloadbmp_->setVisible(s.unloadbmp_visible);
  label1_->setVisible(s.labels_visible);
  label2_->setVisible(s.labels_visible);
  label1_->setText(Q(s.Label1));
  label2_->setText(Q(s.Label2));
  for (size_t r = 0; r < 3; ++r) {
    const mainlogic::ResultRow& row = s.rows[r];
    jieguozitu_[r]->setVisible(row.visible);
    jieguoxintu_[r]->setVisible(row.visible);
    const RowBoxes& b = row_boxes_[r];
    b.text1->setText(Q(row.Text1));
    b.text3->setText(Q(row.Text3));
    b.text4->setText(Q(row.Text4));
    b.text31->setText(Q(row.Text31));
    b.text32->setText(Q(row.Text32));
    b.text33->setText(Q(row.Text33));
    b.text34->setText(Q(row.Text34));
  }
  for (size_t i = 0; i < text2_.size(); ++i) text2_[i]->setText(Q(s.Text2[i]));
  ShowReadingBoxColours();
  // The enlarged entry image covers the whole panel and hides its other controls.
  for (size_t i = 0; i < text2_.size(); ++i) text2_[i]->setVisible(!s.danzitu && i != 0 && i != 13);
  xinbushou_frame_->setVisible(!s.danzitu && s.radical_pictures_visible);
  jioubushou_frame_->setVisible(!s.danzitu && s.radical_pictures_visible);
  for (int i : {5, 6})
    if (QWidget* w = controls_.display_widgets[static_cast<size_t>(i)]) w->setVisible(!s.danzitu);
  if (QWidget* w = controls_.display_widgets[1]) {
    // The panel is 10870 by 7680 twips by design, so the entry image gets its share of the real
    // size in pixels. A panel 725 pixels wide puts its left edge at 725 * 8210 / 10870 = 547.
    // Multiplying before dividing matters, because these are integers and 8210 / 10870 alone would
    // be 0.
    const int pw = xinxitab_->width(), ph = xinxitab_->height();
    if (s.danzitu)
      w->setGeometry(0, 0, pw, ph);
    else
      w->setGeometry(pw * 8210 / 10870, ph * 980 / 7680, pw * 2535 / 10870, ph * 6015 / 7680);
  }
  jieguo_->setEnabled(s.jieguo_enabled && s.commands_enabled);
  xinxi_->setEnabled(s.xinxi_enabled && s.commands_enabled);
  xianshi_->setEnabled(s.xianshi_enabled && s.commands_enabled);
  for (auto* b : {exitform_, helpbmp_, forward_, back_, shuoxiaobmp_, fandabmp_, copytool_, picture6_, picture5_,
                  picture4_, picture3_, picture2_, shuru_, banquan_, lioulan_})
    b->setEnabled(s.commands_enabled);
  // The window can still be minimised once the closing has started, even when the other commands
  // are disabled.
  mintool_->setEnabled(!s.ClosingStarted ? s.commands_enabled : true);
  for (auto* p : {jieguotab_, xinxitab_, tovasktab_}) p->SetInputEnabled(s.commands_enabled);
  // The tabs mark the view that is up.
  jieguo_->ShowLook(s.jieguoclick ? forms::PictureButton::kHover : forms::PictureButton::kNormal);
  xinxi_->ShowLook(s.xinxiclick ? forms::PictureButton::kHover : forms::PictureButton::kNormal);
  xianshi_->ShowLook(s.xianshiclick ? forms::PictureButton::kHover : forms::PictureButton::kNormal);
  lioulan_->ShowLook(s.lioulanclick ? forms::PictureButton::kHover : forms::PictureButton::kNormal);
  helpbmp_->setToolTip(Str(s.HelpMode ? 118 : 117));
  if (QWidget* w = controls_.display_widgets[1]) w->setToolTip(Str(s.danzitu ? 152 : 151));
  PaintMenuRows();
  update();
}

void MainWindow::ShowReadingBoxColours() {
  for (int i : kReadingBoxes) {
    const auto k = static_cast<size_t>(i);
    text2_[k]->SetBackColor(state_.Text2_highlight[k] ? kHighlight : kInfoBack);
  }
}

// Shows the highlight at once, without waiting for the Sync that follows when the command has
// returned. An ordinary update would only be painted by the event loop, which does not run while
// the sound plays.
void MainWindow::RedrawReadingBoxes() {
  ShowReadingBoxColours();
  // Painted now: the sound that follows holds the thread until it ends.
  for (int i : kReadingBoxes) text2_[static_cast<size_t>(i)]->repaint();
}

// Takes the hover and pressed looks off the buttons. The three view tabs go back to the mark of
// their view instead of the plain look, because the hover picture is also what shows which view is
// up.
void MainWindow::ResetButtons() {
  for (auto* b : {picture2_, shuru_, picture3_, picture4_, picture5_, picture6_, exitform_, fandabmp_, shuoxiaobmp_,
                  copytool_, forward_, back_, mintool_, helpbmp_})
    b->ShowLook(forms::PictureButton::kNormal);
  jieguo_->ShowLook(state_.jieguoclick ? forms::PictureButton::kHover : forms::PictureButton::kNormal);
  xinxi_->ShowLook(state_.xinxiclick ? forms::PictureButton::kHover : forms::PictureButton::kNormal);
  xianshi_->ShowLook(state_.xianshiclick ? forms::PictureButton::kHover : forms::PictureButton::kNormal);
}

// ---- display control events --------------------------------------------------------------------

void MainWindow::OnDisplayClick(int index) {
  // Only instances 2 to 4 belong to result rows; instance 3, for example, selects row 1. Clicks on
  // the other instances do nothing.
  if (index >= 2 && index <= 4) {
    logic_->SelectRow(index - 2);
    Sync();
  }
}

void MainWindow::OnDisplayDblClick(int index) {
  if (index == 1) {
    logic_->DanZiTuShow();
    Sync();
  }
}

void MainWindow::OnDisplayKeyDown(int key, int shift) {
  logic_->KeyDown(key, shift);
  Sync();
}

void MainWindow::OnDisplayMouseMove(int) {
  // Whichever instance the move came from, the tooltip set is that of the entry image, which
  // depends on whether the image is enlarged.
  if (QWidget* w = controls_.display_widgets[1]) w->setToolTip(Str(state_.danzitu ? 152 : 151));
}

// ---- host services ----------------------------------------------------------------------------

MainWindow::MessageOwner::MessageOwner(MainWindow* window, QWidget* form)
    : window_(window), previous_(std::exchange(window->message_owner_, form)) {}

// Puts back the owner that was there before, not null, so that one owner may be set inside the
// life of another.
MainWindow::MessageOwner::~MessageOwner() { window_->message_owner_ = previous_; }

void MainWindow::ShowMessage(int id) {
  ShowQueryMessage(message_owner_ != nullptr ? message_owner_ : this, id);
}

void MainWindow::SetWaitCursor(bool on) {
  if (on)
    setCursor(resources::LoadCursor(103));
  else
    unsetCursor();
}

// Shows the picture of a radical in the box for the new or the old form. The code is looked up in
// the table to get a cell of a strip with 11 columns and 23 rows, counted from 0; a negative cell
// means there is none, and the box is emptied.
void MainWindow::ShowRadicalImage(const std::u16string& code, bool new_form) {
  std::vector<mainlogic::RadicalCell> table;
  std::string error;
  mainlogic::ReadRadicalTable(options_.program_folder, &table, &error);
  const int32_t cell = mainlogic::FindRadicalCell(table, code);
  radical_strip_.SetPicture(resources::LoadBitmap(13609));
  radical_strip_.SetCols(11);
  radical_strip_.SetRows(23);
  forms::PictureButton* box = new_form ? xinbushoubmp_ : jioubushoubmp_;
  if (cell >= 0)
    box->ShowPixmap(CellPicture(radical_strip_.Cell(cell), box->size(), kInfoBack));
  else
    box->ShowPicture(0);
}

// Opens the dialog for a kind of query. The input, radical and order dialogs are modal, so the
// call returns when they are done; the reading dialog is modeless, so the call returns at once and
// ReadingDialogClosed does the rest later.
void MainWindow::OpenQueryDialog(QueryKind kind) {
  switch (kind) {
    case QueryKind::kInput:
      if (!input_dialog_) input_dialog_ = new InputDialog(this);
      input_dialog_->ShowAndClear();
      return;
    case QueryKind::kRadical:
    case QueryKind::kTotalStrokes: {
      auto* d = new RadicalDialog(this);
      d->CenterOnScreen();
      d->ShowModal();
      return;
    }
    case QueryKind::kOrder: {
      auto* d = new OrderDialog(this);
      d->CenterOnScreen();
      d->ShowModal();
      return;
    }
    case QueryKind::kPinyin:
    case QueryKind::kZhuyin:
      Sync();  // the commands are disabled while the dialog lives
      // An existing reading dialog is shown again, so there is no second one beside it.
      if (!reading_dialog_) reading_dialog_ = new PinyinDialog(this);
      reading_dialog_->CenterOnScreen();
      reading_dialog_->ShowModeless();
      return;
  }
}

// Ends the state that the modeless dialog held. The logic goes first, so that Sync can enable the
// commands again, and the focus then returns to the form, where keys reach the keyboard commands.
void MainWindow::ReadingDialogClosed() {
  logic_->PinYinZhuYinDialogB();
  Sync();
  activateWindow();
  setFocus();
}

PinyinDialog* MainWindow::ReadingDialog() { return reading_dialog_; }

void MainWindow::OpenExitDialog() {
  // A second request while the dialog exists is ignored, which also covers the time after Yes,
  // when it is only hidden.
  if (exit_dialog_) return;
  exit_dialog_ = new ExitDialog(this, [this] { BeginClosing(); });
  exit_dialog_->CenterOnScreen();
  exit_dialog_->ShowModal();
}

void MainWindow::ShowHelpPage(const std::string& path) { webbrowser_->Navigate(QString::fromStdString(path)); }

// Gives the dialog without showing it, making it when there is none yet.
QWidget* MainWindow::InputDialogWidget() {
  if (!input_dialog_) input_dialog_ = new InputDialog(this);
  return input_dialog_;
}

QWidget* MainWindow::ExitDialogWidget() {
  if (!exit_dialog_) exit_dialog_ = new ExitDialog(this, [this] { BeginClosing(); });
  return exit_dialog_;
}

bool MainWindow::TypeInInputDialog(const QString& text, bool relations) {
  if (!input_dialog_) input_dialog_ = new InputDialog(this);
  return input_dialog_->Submit(text, relations);
}

// ---- closing ----------------------------------------------------------------------------------

void MainWindow::BeginClosing() {
  // The order matters: the logic switches the state to closing, the picture and the scroll are
  // made, and only then does Sync show the panel that paints them. The timer starts last, so no
  // tick finds the scroll missing.
  logic_->StartClosing();
  closing_picture_ = resources::LoadBitmap(15002);
  closing_ = std::make_unique<mainlogic::ClosingScroll>(forms::ScaleY());
  Sync();
  closing_timer_.SetEnabled(true);
}

void MainWindow::TickClosing() {
  if (closing_ == nullptr || closing_finished_) return;
  // Each tick draws the picture where it stands and then moves it on; the last tick only sets
  // the end offset, which is never drawn.
  closing_drawn_offset_ = closing_->offset();
  // This only asks for a paint, which comes after Tick below has moved the offset on. The paint
  // handler therefore uses the copy in closing_drawn_offset_ and not the scroll's own offset.
  unloadbmp_->update();
  if (closing_->Tick() == mainlogic::ClosingScroll::kFinished) {
    closing_timer_.SetEnabled(false);
    // The end picture stays for a moment before the window goes. With `this` as its context the
    // call is dropped if the window is destroyed first.
    QTimer::singleShot(mainlogic::ClosingScroll::kFinalWaitMs, this, [this] { FinishClosing(); });
  }
}

void MainWindow::FinishClosing() {
  // Both a click and the final wait lead here, and a click during the wait brings a second call;
  // only the first one may unload the window.
  if (closing_finished_) return;
  closing_finished_ = true;
  closing_timer_.SetEnabled(false);
  Unload();
}

// Runs the remaining ticks without waiting for the timer and returns their number, or 0 when no
// closing has begun. The loop ends because the last tick disables the timer. The window is not
// unloaded here: that is left to the final wait, which needs the event loop.
int MainWindow::RunClosingToEnd() {
  if (closing_ == nullptr) return 0;
  int ticks = 0;
  while (closing_timer_.enabled()) {
    TickClosing();
    ++ticks;
  }
  return ticks;
}

}  // namespace mainapp
