/*
 * Works out the main window's rectangle, the drag strip's state and the closing scroll's steps as
 * plain arithmetic, without touching a window.
 */
#include "main/layout.h"

#include <cmath>

namespace mainlogic {

PixelRect MainWindowGeometry(int screen_width, int screen_height, double twips_x, double twips_y) {
  PixelRect r;
  if (screen_width <= 0 || screen_height <= 0 || twips_x <= 0 || twips_y <= 0) return r;
  // The design computes in single precision and in twips; the pixel result is what counts.
  const float d = static_cast<float>(screen_height) / 600.0f;
  const double sw = screen_width * twips_x, sh = screen_height * twips_y;
  double left = 0, top = 0;
  // Divides the screen by height / 600 and centres the result: 1024 by 768 gives a factor of 1.28,
  // so 800 by 600 at left 112, top 84.
  if (d != 1.0f) {
    left = sw / 2 - sw / (2 * static_cast<double>(d));
    top = sh / 2 - sh / (2 * static_cast<double>(d));
  }
  r.left = static_cast<int>(std::lround(left / twips_x));
  r.top = static_cast<int>(std::lround(top / twips_y));
  r.width = static_cast<int>(std::lround(sw / d / twips_x));
  r.height = static_cast<int>(std::lround(sh / d / twips_y));
  return r;
}

bool DragStripEnabled(int screen_height, bool current) {
  const float r = static_cast<float>(screen_height) / 600.0f;
  if (r == 1.0f) return false;
  if (r > 1.0f) return true;
  // Below 600 pixels the strip keeps the state it had.
  return current;
}

ClosingScroll::Step ClosingScroll::Tick() {
  if (finished_) return kFinished;
  if (static_cast<double>(kEndOffset) / static_cast<double>(scale_y_) > offset_) {
    offset_ += kStep;
    return kContinue;
  }
  // Sets the exact end position whatever the steps added up to; later calls return at once.
  offset_ = kEndOffset;
  finished_ = true;
  return kFinished;
}

int ClosingScroll::PixelShift(int32_t offset_twips, double twips_per_pixel_y) {
  return static_cast<int>(std::lround(offset_twips / twips_per_pixel_y));
}

}  // namespace mainlogic
