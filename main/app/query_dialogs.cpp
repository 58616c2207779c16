/*
 * Builds three query dialogs over the main window, for radicals and stroke counts, for readings
 * and for stroke order, plus a floating zhuyin keyboard. Clicking a choice picture swaps the lit
 * picture and sets a mode flag; OK passes the boxes and flags to a mainlogic function along with
 * the main window's logic and search control. The outcome carries a message id and a close flag:
 * the message comes first, then on close the main window is synced and the dialog unloads. The
 * keyboard runs no query itself: it edits its dialog's text box and tone list and calls that
 * dialog's OK. On-screen keys edit text as a value, taking text and caret out, computing a new
 * pair and writing both back.
 */
#include "main/app/query_dialogs.h"

#include <QApplication>
#include <QCloseEvent>
#include <QCursor>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QScreen>
#include <cmath>

#include "main/app/main_window.h"
#include "platform/forms/fonts.h"
#include "platform/forms/scale.h"
#include "platform/messages.h"
#include "platform/string_table.h"
#include "resources/artwork.h"
#include "resources/query_charts.h"

namespace mainapp {
namespace {

// The hexadecimal note holds the same colour with blue first, so its E0 is the blue byte here. The
// style sheet of the tone list repeats the colour as #ECE7E0, so a change here has to be made
// there too.
const QColor kBoxBack(0xEC, 0xE7, 0xE0);  // &H00E0E7EC&

// Places a control designed at (left, top, width, height) twips by the scaling rule.
void Place(QWidget* w, double l, double t, double wd, double h, bool size = true) {
  // Design measures are divided by the scale, so at a factor of 1.25 a left of 500 twips becomes
  // 400. PressChart multiplies by the same factors to get back to design units; the two must stay
  // inverse.
  const double sx = forms::ScaleX(), sy = forms::ScaleY();
  if (size)
    forms::SetTwipsGeometry(w, l / sx, t / sy, wd / sx, h / sy);
  else
    w->move(forms::TwipsToPixelsX(l / sx), forms::TwipsToPixelsY(t / sy));
}

// Controls go by their design names, as the dialogs' tests find them.
forms::PictureButton* Image(QWidget* parent, const char* name, double l, double t, double w, double h) {
  auto* b = new forms::PictureButton(parent);
  b->setObjectName(QLatin1String(name));
  // Automatic sizing is turned off before placing, so that an image with no picture yet, or a
  // picture of another size, keeps the clickable area given by the design.
  b->SetAutoSize(false);
  Place(b, l, t, w, h);
  return b;
}

forms::TextBox* Box(QWidget* parent, const char* name, double l, double t, double w, double h) {
  auto* b = new forms::TextBox(parent);
  b->setObjectName(QLatin1String(name));
  Place(b, l, t, w, h);
  b->SetBackColor(kBoxBack);
  b->setFrame(false);
  b->setFont(forms::DesignFont(QStringLiteral("新細明體"), 12));
  return b;
}

// OK and Cancel are empty images over the captions of the background; they light up under the
// pointer and when pressed, and the bare form clears them again.
void WireOkCancel(forms::Form* form, forms::PictureButton* ok, forms::PictureButton* no) {
  // The handlers capture the buttons as plain pointers, so both must live as long as the form. The
  // form has a single mouse_move slot: a later assignment replaces the one made here, and must
  // then clear OK and Cancel itself.
  ok->events.mouse_move = [ok](const forms::MouseArgs&) { ok->ShowPicture(13508); };
  ok->events.mouse_down = [ok](const forms::MouseArgs&) { ok->ShowPicture(13509); };
  no->events.mouse_move = [no](const forms::MouseArgs&) { no->ShowPicture(13511); };
  no->events.mouse_down = [no](const forms::MouseArgs&) { no->ShowPicture(13512); };
  form->mouse_move = [ok, no](const forms::MouseArgs&) {
    ok->ShowPicture(0);
    no->ShowPicture(0);
  };
}

// Hands Enter and Esc of a plain Qt control to the dialog, which then swallows them.
class KeyRelay : public QObject {
 public:
  // The parent owns the filter. The relay must set the code to 0 for a key it has used, since that
  // is how the filter learns to stop the event.
  KeyRelay(QObject* parent, std::function<void(int&)> relay) : QObject(parent), relay_(std::move(relay)) {}

 protected:
  bool eventFilter(QObject*, QEvent* e) override {
    if (e->type() != QEvent::KeyPress) return false;
    int code = forms::VirtualKey(*static_cast<QKeyEvent*>(e));
    if (code != forms::VK_RETURN && code != forms::VK_ESCAPE) return false;
    // A code still nonzero after the relay means nobody used the key, and the control then gets it
    // as usual.
    relay_(code);
    return code == 0;
  }

 private:
  std::function<void(int&)> relay_;
};

// A locked text box: the user moves the caret and selects (so that a stroke can go in anywhere),
// but cannot type, paste, cut, undo, drop or compose into it; only the program changes its text.
// A read-only line edit would refuse the same edits but also hide the caret. Keys the box's own
// KeyDown handles (Enter, Esc, Delete, Backspace) go through to it.
class Lock : public QObject {
 public:
  static void Apply(QLineEdit* box) {
    // The box owns its filter, so the lock lasts as long as the box. The filter sees user events
    // alone, which is why setText from the program still works.
    box->installEventFilter(new Lock(box));
    box->setContextMenuPolicy(Qt::NoContextMenu);
    box->setAcceptDrops(false);
    box->setAttribute(Qt::WA_InputMethodEnabled, false);
  }

 protected:
  bool eventFilter(QObject*, QEvent* e) override {
    switch (e->type()) {
      case QEvent::KeyPress:
        // Returning true drops the key before the box sees it. Ctrl+V arrives as the V key, which
        // is not on the list, so it is dropped; Shift+Left arrives as Left and still extends the
        // selection.
        return !Allowed(*static_cast<QKeyEvent*>(e));
      case QEvent::MouseButtonPress:
      case QEvent::MouseButtonRelease:
      case QEvent::MouseButtonDblClick:
        // The middle button pastes the X selection.
        return static_cast<QMouseEvent*>(e)->button() == Qt::MiddleButton;
      default:
        return false;
    }
  }

 private:
  using QObject::QObject;

  static bool Allowed(const QKeyEvent& e) {
    // Copy and Select All are matched as shortcuts, before the key test, because their letter keys
    // are refused below.
    if (e.matches(QKeySequence::Copy) || e.matches(QKeySequence::SelectAll)) return true;
    switch (e.key()) {
      case Qt::Key_Left: case Qt::Key_Right: case Qt::Key_Up: case Qt::Key_Down:
      case Qt::Key_Home: case Qt::Key_End:
      case Qt::Key_Return: case Qt::Key_Enter: case Qt::Key_Escape:
      case Qt::Key_Delete: case Qt::Key_Backspace:
      case Qt::Key_Tab: case Qt::Key_Backtab:
      case Qt::Key_Shift: case Qt::Key_Control: case Qt::Key_Alt: case Qt::Key_Meta:
        return true;
      default:
        return false;
    }
  }
};

// Runs `body` under the busy pointer and restores the default pointer on every way out.
template <typename F>
auto Busy(QWidget* w, F body) {
  // The body must return a value, which is held while the pointer is reset. The body may unload
  // the form, yet the widget is used once more afterwards, so the form object has to outlive its
  // own unloading.
  w->setCursor(resources::LoadCursor(103));
  auto result = body();
  w->unsetCursor();
  return result;
}

QString Q(const std::u16string& s) { return QString::fromStdU16String(s); }

// The box and its caret as the on-screen keys edit it: a selection is not replaced, the key's
// character goes in at its start.
mainlogic::CaretText CaretOf(const forms::TextBox* t) {
  // Positions count UTF-16 units both in Qt and in the u16string, so they carry over unchanged.
  // With characters 2 to 4 selected the caret given is 2, even if the visible caret stands at the
  // other end.
  return {t->text().toStdU16String(), t->hasSelectedText() ? t->selectionStart() : t->cursorPosition()};
}

}  // namespace

void ShowQueryMessage(QWidget* owner, int id) {
  // The id selects the text from the string table, and string 101 is the title for all these
  // messages.
  platform::ShowMessageBox(platform::LoadString(static_cast<uint32_t>(id)), platform::LoadString(101), platform::MB_OK,
                           owner);
}

QPixmap CellPicture(const QPixmap& cell, const QSize& size, const QColor& back) {
  // A null cell or an empty size gives the cell back as it came, since there is nothing to paint
  // on or with. Otherwise the cell is centred: 20 pixels in 50 start at 15, while 60 in 50 start
  // at -5 and lose the overhang on both sides.
  if (cell.isNull() || size.isEmpty()) return cell;
  QPixmap out(size);
  out.fill(back);
  QPainter p(&out);
  p.drawPixmap((size.width() - cell.width()) / 2, (size.height() - cell.height()) / 2, cell);
  return out;
}

// ---- the radical and stroke-count dialog ------------------------------------------------------

RadicalDialog::RadicalDialog(MainWindow* main) : forms::Form(main, true), main_(main) {
  setWindowTitle(QStringLiteral("部首查询"));
  setAttribute(Qt::WA_DeleteOnClose, false);
  std::string error;
  // A missing or damaged table reads as one without records: no click picks a radical.
  mainlogic::ReadRadicalTable(main_->program_folder(), &table_, &error);

  const double sx = forms::ScaleX(), sy = forms::ScaleY();
  Place(this, 0, 0, 7485, 5265);
  SetBackColor(Qt::white);
  SetPicture(136);
  image1_ = Image(this, "Image1", 520, 950, 3015, 375);
  image2_ = Image(this, "Image2", 525, 4130, 2295, 615);
  picture1_ = new forms::Panel(this);
  picture1_->setObjectName(QStringLiteral("Picture1"));
  Place(picture1_, 450, 1370, 3475, 2500);
  vscroll1_ = new QScrollBar(Qt::Vertical, this);
  vscroll1_->setObjectName(QStringLiteral("VScroll1"));
  Place(vscroll1_, 3900, 1340, 200, 2550);
  // The scroll value is in scaled twips, like the controls. At a vertical factor of 1.25 the range
  // ends at 7840, which PressChart turns back into 9800 design twips.
  vscroll1_->setRange(0, sx == 1.0f ? 9800 : static_cast<int>(std::lround(9800 / sy)));
  vscroll1_->setSingleStep(315);
  vscroll1_->setPageStep(315);
  showbushou_ = Image(this, "showbushou", 5160, 1790, 745, 400);
  image3_ = Image(this, "Image3", 4230, 2550, 1215, 375);
  image4_ = Image(this, "Image4", 5600, 2550, 1215, 375);
  text1_ = Box(this, "Text1", 5550, 3180, 390, 320);
  text4_ = Box(this, "Text4", 6120, 3180, 390, 320);
  text2_ = Box(this, "Text2", 3000, 4160, 930, 340);
  image5_ = Image(this, "Image5", 4230, 4170, 1215, 375);
  image6_ = Image(this, "Image6", 5600, 4170, 1215, 375);
  ok_ = Image(this, "bushouok", 4820, 4855, 945, 360);
  no_ = Image(this, "bushouno", 6080, 4855, 945, 360);
  text3_ = Box(this, "Text3", 5040, 720, 855, 375);
  // This box is never seen; it carries the character of the picked radical from PressChart to Ok.
  text3_->hide();
  for (auto* t : {text1_, text4_}) t->setAlignment(Qt::AlignCenter);

  chart_ = resources::LoadBitmap(13607);
  clip_.SetPicture(resources::LoadBitmap(13608));
  clip_.SetCols(resources::kPreviewColumns);
  clip_.SetRows(resources::kPreviewRows);
  // The whole chart is drawn shifted up by the scroll value, and the panel clips what falls
  // outside. PressChart adds the same value to the pointer's height, so picture and hit test move
  // together.
  picture1_->paint = [this](QPainter& p) {
    p.drawPixmap(0, -forms::TwipsToPixelsY(vscroll1_->value()), chart_);
  };
  // These calls light pictures without touching the flags. For picture and query to agree from the
  // start, radical_mode_, radical_new_form_ and total_new_form_ must begin as true.
  image1_->ShowPicture(13601);
  image3_->ShowPicture(13603);
  image5_->ShowPicture(13606);
  SetWayEnabled(true);

  image1_->events.click = [this] { ChooseRadicalWay(); };
  image2_->events.click = [this] { ChooseTotalWay(); };
  image3_->events.click = [this] { ChooseForm(3); };
  image4_->events.click = [this] { ChooseForm(4); };
  image5_->events.click = [this] { ChooseForm(5); };
  image6_->events.click = [this] { ChooseForm(6); };
  picture1_->events.mouse_down = [this](const forms::MouseArgs& a) { PressChart(a.x, a.y); };
  QObject::connect(vscroll1_, &QScrollBar::valueChanged, this, [this](int v) { Scroll(v); });
  ok_->events.click = [this] { Ok(); };
  no_->events.click = [this] { Cancel(); };
  WireOkCancel(this, ok_, no_);
  for (auto* t : {text1_, text2_, text3_, text4_})
    t->events.key_down = [this](int& code, int) { KeyFrom(code); };
  picture1_->events.key_down = [this](int& code, int) { KeyFrom(code); };
  // The scroll bar is a plain Qt control without a key_down slot, so a filter brings its Enter and
  // Esc to the same handler as the boxes and the chart.
  vscroll1_->installEventFilter(new KeyRelay(this, [this](int& code) { KeyFrom(code); }));
  key_down = [this](int& code, int) { KeyFrom(code); };
  // This dialog goes away as soon as it loses activation; the reading and stroke-order dialogs set
  // no such handler.
  deactivate = [this] { Unload(); };
}

void RadicalDialog::KeyFrom(int& code) {
  if (code == forms::VK_RETURN) {
    // The code is the caller's own variable, and 0 marks the key as used. KeyRelay depends on this
    // to swallow it.
    code = 0;
    Ok();
  } else if (code == forms::VK_ESCAPE) {
    code = 0;
    Cancel();
  }
}

void RadicalDialog::SetWayEnabled(bool radical) {
  // The two ways are mutually exclusive: one group is enabled exactly when the other is not. The
  // pictures image1_ and image2_ are in neither list, because they must stay clickable to switch
  // back. The element type is spelled out since the pointers have different classes.
  for (QWidget* w : std::initializer_list<QWidget*>{text1_, text3_, text4_, picture1_, image3_, image4_, vscroll1_})
    w->setEnabled(radical);
  for (QWidget* w : std::initializer_list<QWidget*>{text2_, image5_, image6_}) w->setEnabled(!radical);
}

void RadicalDialog::ChooseRadicalWay() {
  image1_->ShowPicture(13601);
  image2_->ShowPicture(0);
  radical_mode_ = true;
  SetWayEnabled(true);
}

void RadicalDialog::ChooseTotalWay() {
  image2_->ShowPicture(13602);
  image1_->ShowPicture(0);
  radical_mode_ = false;
  SetWayEnabled(false);
}

void RadicalDialog::ChooseForm(int image) {
  // Images 3 and 4 form one pair and 5 and 6 the other, with a flag for each pair. Lighting one
  // image clears its partner, and the choice made in one way survives a switch to the other.
  switch (image) {
    case 3: image3_->ShowPicture(13603), image4_->ShowPicture(0), radical_new_form_ = true; break;
    case 4: image4_->ShowPicture(13604), image3_->ShowPicture(0), radical_new_form_ = false; break;
    case 5: image5_->ShowPicture(13606), image6_->ShowPicture(0), total_new_form_ = true; break;
    case 6: image6_->ShowPicture(13605), image5_->ShowPicture(0), total_new_form_ = false; break;
    default: break;
  }
}

void RadicalDialog::Scroll(int) { picture1_->update(); }

void RadicalDialog::PressChart(int x_px, int y_px) {
  // Pixels become twips and then design units, which the table lookup expects. With a factor of
  // 1.25, a scroll value of 800 and a press 200 twips down the panel, the height is (800 + 200) *
  // 1.25 = 1250.
  const float cx = static_cast<float>(forms::PixelsToTwipsX(x_px)) * forms::ScaleX();
  const float cy = static_cast<float>(vscroll1_->value() + forms::PixelsToTwipsY(y_px)) * forms::ScaleY();
  const mainlogic::RadicalHit hit = mainlogic::RadicalAtPoint(table_, cx, cy);
  // The code is stored even when it is 0, so a press on an empty part of the chart drops the
  // earlier pick along with its preview and hidden character.
  picked_radical_ = hit.code;
  if (hit.code != 0) {
    showbushou_->ShowPixmap(CellPicture(clip_.Cell(hit.cell_index), showbushou_->size(), kBoxBack));
    // A QChar holds one UTF-16 unit, so the low 16 bits of the code are used: 0x4E00 gives 一.
    text3_->setText(QString(QChar(static_cast<char16_t>(hit.code & 0xFFFF))));
  } else {
    showbushou_->ShowPicture(0);
    text3_->clear();
  }
}

bool RadicalDialog::Ok() {
  return Busy(this, [this] {
    input_.radical_mode = radical_mode_;
    input_.text1 = text1_->text().toStdU16String();
    input_.text2 = text2_->text().toStdU16String();
    input_.text3 = text3_->text().toStdU16String();
    input_.text4 = text4_->text().toStdU16String();
    input_.picked_radical = picked_radical_;
    input_.radical_new_form = radical_new_form_;
    input_.total_new_form = total_new_form_;
    // The owner needs a name to live until the end of the body; a bare temporary would end at
    // once, and message boxes raised during the query would belong to the main window again.
    const MainWindow::MessageOwner owner(main_, this);
    const mainlogic::OkOutcome out = mainlogic::RadicalDialogOk(main_->logic(), main_->search_control(), input_);
    // The first box is refilled from input_, so it shows whatever text the query call left there.
    text1_->setText(Q(input_.text1));
    if (out.message != 0) ShowQueryMessage(this, out.message);
    if (out.close) {
      main_->Sync();
      Unload();
    }
    return out.close;
  });
}

// ---- the zhuyin keyboard ----------------------------------------------------------------------

ZhuyinKeyboard::ZhuyinKeyboard(PinyinDialog* dialog, const std::string& program_folder)
    : forms::Form(dialog, true), dialog_(dialog) {
  setWindowTitle(QStringLiteral("Form2"));
  setWindowFlag(Qt::WindowStaysOnTopHint, true);
  // The keyboard may take the focus, unlike many on-screen keyboards, so it needs key handling of
  // its own. The edits end by giving the focus back to the dialog's text box.
  setWindowFlag(Qt::WindowDoesNotAcceptFocus, false);
  setAttribute(Qt::WA_DeleteOnClose, false);
  std::string error;
  // Without the table the symbol keys type nothing but still move the caret.
  mainlogic::ReadZhuyinTable(program_folder, &table_, &error);

  const double sx = forms::ScaleX(), sy = forms::ScaleY();
  const bool scaled = sx != 1.0;
  forms::SetTwipsGeometry(this, 0, 0, scaled ? 4680 / sx : 4680, scaled ? 1770 / sy : 1770);
  SetPicture(160);
  clip_.SetPicture(resources::LoadBitmap(16001));
  clip_.SetRows(5);
  // Five rows of ten give 50 cells. PressKey uses the key's index directly as the cell number for
  // keys 0 to 40; the three command keys after them have pictures of their own.
  clip_.SetCols(10);
  for (size_t i = 0; i < keys_.size(); ++i) {
    const resources::ZhuyinKeyPlace& k = resources::kZhuyinKeys[i];
    auto* b = new forms::PictureButton(this);
    b->setObjectName(QStringLiteral("Image2_%1").arg(i));
    b->SetAutoSize(false);
    forms::SetTwipsGeometry(b, scaled ? k.left / sx : k.left, scaled ? k.top / sy : k.top, k.width, k.height);
    const int index = static_cast<int>(i);
    b->events.click = [this, index] { ClickKey(index); };
    b->events.mouse_down = [this, index](const forms::MouseArgs&) { PressKey(index); };
    b->events.mouse_up = [this, index](const forms::MouseArgs&) { ReleaseKey(index); };
    keys_[i] = b;
  }
  // Enter and Esc reuse the on-screen keys 41 and 42, OK and hide. The code is cleared for other
  // keys too, so typing on this window goes no further.
  key_down = [this](int& code, int) {
    if (code == forms::VK_BACK) Backspace();
    else if (code == forms::VK_RETURN) ClickKey(41);
    else if (code == forms::VK_ESCAPE) ClickKey(42);
    code = 0;
  };
  // Dragging by the background: the left button alone, whatever keys are held with it. The
  // pointer goes back to the default when the button comes up.
  mouse_down = [this](const forms::MouseArgs& a) {
    dragging_ = a.button == forms::kLeftButton;
    if (dragging_) {
      setCursor(Qt::SizeAllCursor);
      // The offset is measured from the window frame because move() also places the frame.
      // Pressing at (500, 400) with the frame at (450, 380) stores (50, 20); a pointer at (520,
      // 410) then puts the frame at (470, 390).
      drag_offset_ = QPoint(a.screen_x, a.screen_y) - frameGeometry().topLeft();
    }
  };
  mouse_move = [this](const forms::MouseArgs& a) {
    if (dragging_ && a.button == forms::kLeftButton) move(QPoint(a.screen_x, a.screen_y) - drag_offset_);
  };
  mouse_up = [this](const forms::MouseArgs&) {
    dragging_ = false;
    unsetCursor();
  };
}

void ZhuyinKeyboard::PressKey(int index) {
  forms::PictureButton* b = keys_[static_cast<size_t>(index)];
  if (index <= 40) b->ShowPixmap(clip_.Cell(index));
  else b->ShowPicture(index == 43 ? 16003 : index == 42 ? 16004 : 16005);
}

void ZhuyinKeyboard::ReleaseKey(int index) {
  keys_[static_cast<size_t>(index)]->ShowPicture(0);
  // A button released over a key ends a drag just as one released over the background does, so the
  // window cannot keep following the pointer.
  dragging_ = false;
  unsetCursor();
}

void ZhuyinKeyboard::ClickKey(int index) {
  // Tones are tested first, since a tone key may also lie within 0 to 40. It changes the selection
  // in the tone list and leaves the text alone.
  const int tone = mainlogic::ToneOfKey(index);
  if (tone >= 0) {
    dialog_->tone_list()->setCurrentIndex(tone);
  } else if (index >= 0 && index <= 40) {
    forms::TextBox* t = dialog_->text_box();
    // Keys count from 0 but the table lookup from 1, so key 0 asks for entry 1 and key 40 for
    // entry 41.
    const mainlogic::CaretText out = mainlogic::InsertAtCaret(
        CaretOf(t), mainlogic::IndexToString(table_, index + 1));
    t->setText(Q(out.text));
    // Setting the text of a line edit sends its caret to the end, so the computed position has to
    // be set afterwards.
    t->setCursorPosition(out.caret);
    t->setFocus();
  } else if (index == 43) {
    Backspace();
  } else if (index == 42) {
    hide();
  } else if (index == 41) {
    dialog_->ZhuYinOk();
  }
}

void ZhuyinKeyboard::closeEvent(QCloseEvent* e) {
  // A close request hides the window instead, so the dialog can show the same keyboard again when
  // the zhuyin way is chosen.
  e->ignore();
  hide();
}

void ZhuyinKeyboard::Backspace() {
  forms::TextBox* t = dialog_->text_box();
  // With the caret at the start there is nothing before it to remove. A selection beginning at 0
  // counts as such a caret, so it is left as it is.
  if (CaretOf(t).caret < 1) return;
  const mainlogic::CaretText out = mainlogic::BackspaceAtCaret(CaretOf(t));
  t->setText(Q(out.text));
  t->setCursorPosition(out.caret);
  t->setFocus();
}

// ---- the pinyin and zhuyin dialog -------------------------------------------------------------

PinyinDialog::PinyinDialog(MainWindow* main) : forms::Form(main, true), main_(main) {
  setWindowTitle(QStringLiteral("拼音查询"));
  setAttribute(Qt::WA_DeleteOnClose, false);
  Place(this, 0, 0, 7485, 5265);
  SetBackColor(Qt::white);
  SetPicture(135);
  image1_ = Image(this, "Image1", 2290, 1290, 1215, 330);
  image2_ = Image(this, "Image2", 4120, 1290, 1215, 330);
  image5_ = Image(this, "Image5", 2170, 2220, 1455, 330);
  text1_ = Box(this, "Text1", 4080, 2250, 1200, 350);
  combo1_ = new QComboBox(this);
  combo1_->setObjectName(QStringLiteral("Combo1"));
  Place(combo1_, 4080, 3220, 1215, 315);
  // This must follow Place, whose scaled height it overrides. At 15 twips to a pixel the height is
  // 21 + 2 = 23, the 2 matching the one-pixel border above and below in the style sheet.
  combo1_->setFixedHeight(forms::TwipsToPixelsY(315) + 2);
  combo1_->setStyleSheet(QStringLiteral("QComboBox { background: #ECE7E0; border: 1px solid #968054; }"));
  ok_ = Image(this, "Image3", 4820, 4860, 945, 360);
  no_ = Image(this, "Image4", 6080, 4860, 945, 360);
  text2_ = Box(this, "Text2", 5040, 2760, 1215, 350);
  text2_->hide();
  text2_->setEnabled(false);
  // The order of these strings is the tone numbering: ToneOfKey yields an index into this list,
  // and ZhuYinOk passes the current index on as the tone.
  for (int id : mainlogic::kToneStrings)
    combo1_->addItem(QString::fromStdU16String(platform::LoadString(static_cast<uint32_t>(id))));
  combo1_->setCurrentIndex(0);

  image1_->events.click = [this] { ChooseZhuyinWay(); };
  image2_->events.click = [this] { ChoosePinyinWay(); };
  ok_->events.click = [this] { ZhuYinOk(); };
  no_->events.click = [this] { Cancel(); };
  WireOkCancel(this, ok_, no_);
  text1_->events.key_down = [this](int& code, int) { KeyFrom(code); };
  combo1_->installEventFilter(new KeyRelay(this, [this](int& code) { KeyFrom(code); }));
  key_down = [this](int& code, int) { KeyFrom(code); };
  // The keyboard is a separate window, so it is taken down along with the dialog, after the main
  // window has been told to bring its commands back.
  unload = [this] {
    main_->ReadingDialogClosed();
    if (keyboard_) keyboard_->Unload();
  };

  // The keyboard has to exist before ChooseZhuyinWay below, which shows it. It is moved while
  // still hidden, so it first appears in place: on a 1920 by 1080 screen with its origin at 0,
  // that is (1152, 842).
  keyboard_ = new ZhuyinKeyboard(this, main_->program_folder());
  keyboard_->hide();
  if (QScreen* s = QGuiApplication::primaryScreen()) {
    const QRect g = s->geometry();
    keyboard_->move(g.x() + static_cast<int>(std::lround(g.width() * 0.6)),
                    g.y() + static_cast<int>(std::lround(g.height() * 0.78)));
  }
  ChooseZhuyinWay();
}

void PinyinDialog::KeyFrom(int& code) {
  if (code == forms::VK_RETURN) {
    code = 0;
    ZhuYinOk();
  } else if (code == forms::VK_ESCAPE) {
    code = 0;
    Cancel();
  }
}

void PinyinDialog::ChooseZhuyinWay() {
  image1_->ShowPicture(13502);
  image2_->ShowPicture(0);
  image5_->ShowPicture(13504);
  pinyin_mode_ = false;
  // The text is dropped because the two ways read it differently. Clicking the way already in use
  // clears it as well, and brings back a keyboard that was hidden by its own key.
  text1_->clear();
  if (keyboard_) keyboard_->ShowModeless();
}

void PinyinDialog::ChoosePinyinWay() {
  image2_->ShowPicture(13506);
  image5_->ShowPicture(13503);
  image1_->ShowPicture(0);
  pinyin_mode_ = true;
  text1_->clear();
  if (keyboard_) keyboard_->hide();
}

bool PinyinDialog::ZhuYinOk() {
  // The dialog's OK picture, Enter and the keyboard's key 41 all lead here, so a call can come
  // while the dialog is already going down; it then starts no query and reports false.
  if (unloading()) return false;
  const std::u16string text = text1_->text().toStdU16String();
  const int tone = combo1_->currentIndex();
  const MainWindow::MessageOwner owner(main_, this);
  const mainlogic::OkOutcome out =
      pinyin_mode_ ? mainlogic::PinyinDialogOk(main_->logic(), main_->search_control(), text, tone)
                   : mainlogic::ZhuyinDialogOk(main_->logic(), main_->search_control(), text, tone);
  if (out.message != 0) {
    // The keyboard floats above every window; it must not take clicks while the box is up.
    const bool guard = !pinyin_mode_ && keyboard_;
    if (guard) keyboard_->setEnabled(false);
    ShowQueryMessage(this, out.message);
    if (guard && keyboard_) keyboard_->setEnabled(true);
  }
  if (out.close) {
    main_->Sync();
    Unload();
  }
  return out.close;
}

// ---- the stroke-order dialog ------------------------------------------------------------------

namespace {
// Both arrays run parallel to strokes_: stroke 1 types U+3021 and lights up with picture 13704. A
// change of order has to be made in all three.
constexpr char16_t kStrokeChars[5] = {u'\u4E00', u'\u3021', u'\u256F', u'\u311F', u'\u4E59'};
constexpr int kStrokeHover[5] = {13703, 13704, 13705, 13706, 13707};
}  // namespace

OrderDialog::OrderDialog(MainWindow* main) : forms::Form(main, true), main_(main) {
  setWindowTitle(QStringLiteral("笔顺查询"));
  setAttribute(Qt::WA_DeleteOnClose, false);
  Place(this, 0, 0, 7470, 5265);
  SetBackColor(Qt::white);
  SetPicture(137);
  image1_ = Image(this, "Image1", 1625, 1220, 1680, 345);
  image2_ = Image(this, "Image2", 4365, 1220, 1680, 345);
  strokes_[0] = Image(this, "Image3", 1300, 2430, 600, 1020);
  strokes_[1] = Image(this, "Image4", 2300, 2430, 600, 1020);
  strokes_[2] = Image(this, "Image5", 3260, 2430, 600, 1020);
  strokes_[3] = Image(this, "Image6", 4275, 2430, 840, 1110);
  strokes_[4] = Image(this, "Image7", 5520, 2430, 600, 1020);
  text1_ = Box(this, "Text1", 1040, 4080, 5350, 300);
  text1_->SetForeColor(QColor(0x00, 0x00, 0x40));
  // The box is locked because its text is a sequence of the five stroke characters, entered
  // through ClickStroke and shortened through the key handler below.
  Lock::Apply(text1_);
  ok_ = Image(this, "Image8", 4820, 4860, 945, 360);
  no_ = Image(this, "Image9", 6080, 4860, 945, 360);
  // The picture is lit without calling ChooseTraditional, so new_form_ must begin as false to
  // match it.
  image1_->ShowPicture(13702);

  image1_->events.click = [this] { ChooseTraditional(); };
  image2_->events.click = [this] { ChooseMainland(); };
  for (int i = 0; i < 5; ++i) {
    forms::PictureButton* b = strokes_[static_cast<size_t>(i)];
    b->events.click = [this, i] { ClickStroke(i); };
    b->events.mouse_move = [b, i](const forms::MouseArgs&) { b->ShowPicture(kStrokeHover[i]); };
  }
  strokes_[0]->events.mouse_down = [this](const forms::MouseArgs&) { strokes_[0]->ShowPicture(13703); };
  ok_->events.click = [this] { Ok(); };
  no_->events.click = [this] { Cancel(); };
  WireOkCancel(this, ok_, no_);
  // This replaces the handler WireOkCancel has just set, so it must come after that call and clear
  // OK and Cancel in addition to the strokes.
  mouse_move = [this](const forms::MouseArgs&) {
    for (auto* b : strokes_) b->ShowPicture(0);
    ok_->ShowPicture(0);
    no_->ShowPicture(0);
  };
  text1_->events.key_down = [this](int& code, int) {
    const mainlogic::CaretText box = CaretOf(text1_);
    if (code == forms::VK_RETURN) {
      code = 0;
      Ok();
    } else if (code == forms::VK_ESCAPE) {
      code = 0;
      Cancel();
    } else if (code == forms::VK_DELETE || code == forms::VK_BACK) {
      // The edit receives the text and one position, not the length of a selection, so it works
      // from the selection's start rather than on the selected range. Clearing the code afterwards
      // keeps the box from deleting a second time by itself.
      const mainlogic::CaretText out =
          code == forms::VK_DELETE ? mainlogic::DeleteAtCaret(box) : mainlogic::BackspaceAtCaret(box);
      code = 0;
      text1_->setText(Q(out.text));
      text1_->setCursorPosition(out.caret);
      text1_->setFocus();
    }
  };
  key_down = [this](int& code, int) {
    if (code == forms::VK_RETURN) Ok();
    else if (code == forms::VK_ESCAPE) Cancel();
  };
}

void OrderDialog::ChooseTraditional() {
  image1_->ShowPicture(13702);
  image2_->ShowPicture(0);
  new_form_ = false;
}

void OrderDialog::ChooseMainland() {
  image2_->ShowPicture(13701);
  image1_->ShowPicture(0);
  new_form_ = true;
}

void OrderDialog::ClickStroke(int stroke) {
  // The number indexes kStrokeChars, so anything outside 0 to 4 is turned away before the lookup.
  if (stroke < 0 || stroke > 4) return;
  const mainlogic::CaretText out = mainlogic::InsertAtCaret(CaretOf(text1_),
                                                            std::u16string(1, kStrokeChars[stroke]));
  text1_->setText(Q(out.text));
  text1_->setCursorPosition(out.caret);
  text1_->setFocus();
}

bool OrderDialog::Ok() {
  return Busy(this, [this] {
    // Boxes raised by the logic during the query belong to this dialog until the body ends, which
    // includes the message and the unloading below.
    const MainWindow::MessageOwner owner(main_, this);
    const mainlogic::OkOutcome out = mainlogic::OrderDialogOk(main_->logic(), main_->search_control(),
                                                              text1_->text().toStdU16String(), new_form_);
    if (out.message != 0) ShowQueryMessage(this, out.message);
    if (out.close) {
      main_->Sync();
      Unload();
    }
    return out.close;
  });
}

}  // namespace mainapp
