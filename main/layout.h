// Window geometry and the closing scroll: arithmetic only, so it is tested without a screen.
#ifndef ETOVASK_MAIN_LAYOUT_H_
#define ETOVASK_MAIN_LAYOUT_H_

#include <cstdint>

namespace mainlogic {

struct PixelRect {
  int left = 0, top = 0, width = 0, height = 0;
};

// The main window: always 600 pixels high, 600 x the screen's aspect ratio wide, centred (at
// 0, 0 on a screen exactly 600 pixels high). Screen size in pixels, twips per pixel of the screen.
PixelRect MainWindowGeometry(int screen_width, int screen_height, double twips_x, double twips_y);

// Whether the drag strip works on this screen: disabled on a screen exactly 600 pixels high,
// enabled on a taller one; on a smaller screen it keeps `current`.
bool DragStripEnabled(int screen_height, bool current);

// The closing picture scrolls up 20 twips per timer tick until it has moved 15100 twips of the
// design (15100 / ScaleY of the screen), then the program waits 800 ms and ends.
class ClosingScroll {
 public:
  explicit ClosingScroll(float scale_y) : scale_y_(scale_y) {}
  enum Step { kContinue, kFinished };
  // One tick: the offset to draw at is offset() before the call.
  Step Tick();
  int32_t offset() const { return offset_; }
  // The picture's vertical shift in pixels for an offset in twips of the screen.
  static int PixelShift(int32_t offset_twips, double twips_per_pixel_y);
  static constexpr int32_t kEndOffset = 15100;
  static constexpr int32_t kStep = 20;
  static constexpr int kFinalWaitMs = 800;

 private:
  float scale_y_;
  int32_t offset_ = 0;
  bool finished_ = false;
};

}  // namespace mainlogic

#endif  // ETOVASK_MAIN_LAYOUT_H_
