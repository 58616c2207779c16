// The radical and stroke-count dialog, the pinyin and zhuyin dialog with its floating zhuyin
// keyboard, and the stroke-order dialog, on the forms runtime. Each window forwards its events
// to the dialog logic (main/dialog_logic.h) and shows what the logic answers. The radical and
// stroke-order dialogs are modal and unload when they close; the reading dialog is modeless and
// keeps the main window's commands disabled while it lives.
#ifndef ETOVASK_MAIN_APP_QUERY_DIALOGS_H_
#define ETOVASK_MAIN_APP_QUERY_DIALOGS_H_

#include <QComboBox>
#include <QPointer>
#include <QScrollBar>
#include <array>
#include <vector>

#include "main/dialog_logic.h"
#include "platform/forms/form.h"
#include "platform/forms/picture_clip.h"
#include "platform/forms/widgets.h"

namespace mainapp {

class MainWindow;

// Shows message `id` with title string 101 and one OK button, as a box belonging to `owner`.
void ShowQueryMessage(QWidget* owner, int id);
// A strip cell centred at its own size on a picture of `size` filled with `back`, so that a box
// larger than the cell does not stretch the glyph.
QPixmap CellPicture(const QPixmap& cell, const QSize& size, const QColor& back);

class RadicalDialog : public forms::Form {
 public:
  explicit RadicalDialog(MainWindow* main);

  // The user's actions, as the controls deliver them (also used by tests).
  void ChooseRadicalWay();
  void ChooseTotalWay();
  void ChooseForm(int image);  // 3, 4 (radical way) or 5, 6 (total-strokes way)
  void PressChart(int x_px, int y_px);  // a press at a pixel of the chart window
  void Scroll(int value);
  bool Ok();
  void Cancel() { Unload(); }

  forms::TextBox* start_box() { return text1_; }
  forms::TextBox* end_box() { return text4_; }
  forms::TextBox* total_box() { return text2_; }
  const QString picked_text() const { return text3_->text(); }
  int32_t picked_radical() const { return picked_radical_; }
  QScrollBar* scroll_bar() { return vscroll1_; }
  forms::PictureButton* preview() { return showbushou_; }
  bool radical_mode() const { return radical_mode_; }
  const mainlogic::RadicalDialogInput& last_input() const { return input_; }

 private:
  void SetWayEnabled(bool radical);
  void KeyFrom(int& code);

  MainWindow* main_;
  std::vector<mainlogic::RadicalCell> table_;
  forms::PictureClip clip_;
  QPixmap chart_;
  forms::PictureButton *image1_, *image2_, *image3_, *image4_, *image5_, *image6_, *ok_, *no_, *showbushou_;
  forms::Panel* picture1_;
  QScrollBar* vscroll1_;
  forms::TextBox *text1_, *text2_, *text3_, *text4_;
  bool radical_mode_ = true;
  bool radical_new_form_ = true;
  bool total_new_form_ = true;
  int32_t picked_radical_ = 0;
  mainlogic::RadicalDialogInput input_;
};

class PinyinDialog;

class ZhuyinKeyboard : public forms::Form {
 public:
  ZhuyinKeyboard(PinyinDialog* dialog, const std::string& program_folder);

  void ClickKey(int index);  // 0..43
  void PressKey(int index);  // the pressed look
  void ReleaseKey(int index);
  forms::PictureButton* key(int index) { return keys_[static_cast<size_t>(index)]; }
  bool table_loaded() const { return !table_.empty(); }

 protected:
  // The keyboard lives as long as its dialog: closed from outside (by a window manager) it is only
  // put away, as its Esc key does, so that the zhuyin option can show it again.
  void closeEvent(QCloseEvent* e) override;

 private:
  void Backspace();

  PinyinDialog* dialog_;
  std::vector<mainlogic::ZhuyinKey> table_;
  forms::PictureClip clip_;
  std::array<forms::PictureButton*, 44> keys_{};
  QPoint drag_offset_;
  bool dragging_ = false;
};

class PinyinDialog : public forms::Form {
 public:
  explicit PinyinDialog(MainWindow* main);

  void ChooseZhuyinWay();
  void ChoosePinyinWay();
  // OK; public because the keyboard's Enter runs it. True when the dialog closed.
  bool ZhuYinOk();
  void Cancel() { Unload(); }

  forms::TextBox* text_box() { return text1_; }
  QComboBox* tone_list() { return combo1_; }
  ZhuyinKeyboard* keyboard() { return keyboard_; }
  bool pinyin_mode() const { return pinyin_mode_; }

 private:
  void KeyFrom(int& code);

  MainWindow* main_;
  forms::PictureButton *image1_, *image2_, *image5_, *ok_, *no_;
  forms::TextBox *text1_, *text2_;
  QComboBox* combo1_;
  QPointer<ZhuyinKeyboard> keyboard_;
  bool pinyin_mode_ = true;
};

class OrderDialog : public forms::Form {
 public:
  explicit OrderDialog(MainWindow* main);

  void ChooseTraditional();
  void ChooseMainland();
  void ClickStroke(int stroke);  // 0..4: horizontal, vertical, left-falling, dot, turning
  bool Ok();
  void Cancel() { Unload(); }

  forms::TextBox* text_box() { return text1_; }
  bool new_form() const { return new_form_; }

 private:
  MainWindow* main_;
  forms::PictureButton *image1_, *image2_, *ok_, *no_;
  std::array<forms::PictureButton*, 5> strokes_{};
  forms::TextBox* text1_;
  bool new_form_ = false;
};

}  // namespace mainapp

#endif  // ETOVASK_MAIN_APP_QUERY_DIALOGS_H_
