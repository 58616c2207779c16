/*
 * Keeps one pair of twips-per-pixel values for the whole process and converts lengths through it.
 * The pair is read from the environment at first use. Conversions look it up at each call, so a
 * change affects later calls but does not move widgets already placed.
 */
#include "platform/forms/scale.h"

#include <QWidget>
#include <cmath>
#include <cstdlib>

namespace forms {
namespace {

bool Valid(double v) { return std::isfinite(v) && v > 1.0 && v <= 1440.0; }

double EnvTwips() {
  const char* env = std::getenv("ETOVASK_TWIPS_PER_PIXEL");
  if (env == nullptr) return kDesignTwipsPerPixel;
  char* end = nullptr;
  const double v = std::strtod(env, &end);
  // The whole string must be a number: "12" is taken, while "12px" stops at the p and gives 15.
  return (end != env && *end == '\0' && Valid(v)) ? v : kDesignTwipsPerPixel;
}

struct Setting {
  double x = EnvTwips();
  // Members are initialised in declaration order, so x is ready here and both axes start equal.
  double y = x;
};

Setting& Current() {
  static Setting s;
  return s;
}

}  // namespace

double TwipsPerPixelX() { return Current().x; }
double TwipsPerPixelY() { return Current().y; }

bool SetTwipsPerPixel(double x, double y) {
  if (!Valid(x) || !Valid(y)) return false;
  Current().x = x;
  Current().y = y;
  return true;
}

void ResetTwipsPerPixel() { Current().x = Current().y = EnvTwips(); }

float ScaleX() { return static_cast<float>(kDesignTwipsPerPixel / TwipsPerPixelX()); }
float ScaleY() { return static_cast<float>(kDesignTwipsPerPixel / TwipsPerPixelY()); }

// Halves round away from zero: at 15 twips per pixel, 22.5 gives 2 and -22.5 gives -2.
int TwipsToPixelsX(double twips) { return static_cast<int>(std::lround(twips / TwipsPerPixelX())); }
int TwipsToPixelsY(double twips) { return static_cast<int>(std::lround(twips / TwipsPerPixelY())); }
double PixelsToTwipsX(int pixels) { return pixels * TwipsPerPixelX(); }
double PixelsToTwipsY(int pixels) { return pixels * TwipsPerPixelY(); }

void SetTwipsGeometry(QWidget* w, double left, double top, double width, double height) {
  const int x = TwipsToPixelsX(left);
  const int y = TwipsToPixelsY(top);
  // Size from the far edge, so neighbours designed edge to edge stay edge to edge.
  const int r = TwipsToPixelsX(left + width);
  const int b = TwipsToPixelsY(top + height);
  // At 15 twips per pixel, left 20 and width 20 give x = 1 and r = 3, so the widget is 2 pixels
  // wide and meets a neighbour at 40. Rounding the width alone would give 1 and leave a gap. A
  // negative size becomes 0.
  w->setGeometry(x, y, std::max(0, r - x), std::max(0, b - y));
}

// Reads back whole pixels, so a left of 20 twips placed at pixel 1 returns as 15.
TwipsRect TwipsGeometry(const QWidget* w) {
  const QRect g = w->geometry();
  return {PixelsToTwipsX(g.x()), PixelsToTwipsY(g.y()), PixelsToTwipsX(g.width()),
          PixelsToTwipsY(g.height())};
}

}  // namespace forms
