// Twips and the layout scaling rule. The windows of the main program are designed in twips at
// 15 twips per pixel; a screen reports its own twips per pixel, and each window divides its
// designed places by ScaleX = 15 / twips-per-pixel so that every control keeps its designed pixel
// place. Here the screen's twips per pixel is a process-wide setting: 15 (a 96-dpi logical
// pixel, which Qt maps to the device) unless ETOVASK_TWIPS_PER_PIXEL or a test overrides it.
#ifndef ETOVASK_PLATFORM_FORMS_SCALE_H_
#define ETOVASK_PLATFORM_FORMS_SCALE_H_

#include <QRect>

class QWidget;

namespace forms {

inline constexpr double kDesignTwipsPerPixel = 15.0;

double TwipsPerPixelX();
double TwipsPerPixelY();
// Values of 1 or less, NaN or above 1440 are refused (the previous setting stays).
bool SetTwipsPerPixel(double x, double y);
// Back to the environment's value (or 15).
void ResetTwipsPerPixel();

// 15 / twips per pixel, single precision as the windows compute it.
float ScaleX();
float ScaleY();

// Twips to pixels, rounded to the nearest pixel.
int TwipsToPixelsX(double twips);
int TwipsToPixelsY(double twips);
double PixelsToTwipsX(int pixels);
double PixelsToTwipsY(int pixels);

// Places a widget at a rectangle given in twips of its container.
void SetTwipsGeometry(QWidget* w, double left, double top, double width, double height);
// The widget's rectangle in twips.
struct TwipsRect {
  double left, top, width, height;
};
TwipsRect TwipsGeometry(const QWidget* w);

}  // namespace forms

#endif  // ETOVASK_PLATFORM_FORMS_SCALE_H_
