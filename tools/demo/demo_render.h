// Draws the demo dictionary's images with Qt: headword glyphs, entry images and the book's pages,
// set in vertical columns read right to left as the printed book is. Images come back as one
// byte per pixel: grey indexes 0 (black) .. 3 (white), or 0/255 for black-and-white glyphs.
// Needs a QGuiApplication (the offscreen platform will do); safe to call from worker threads.
#ifndef ETOVASK_TOOLS_DEMO_DEMO_RENDER_H_
#define ETOVASK_TOOLS_DEMO_DEMO_RENDER_H_

#include <cstdint>
#include <string>
#include <vector>

#include "tools/demo/demo_records.h"

namespace demo {

struct Bitmap {
  int width = 0;
  int height = 0;
  std::vector<uint8_t> pixels;  // width * height, row after row
};

constexpr int kGlyphSize = 48;

// The character in the Mainland (AR PL KaitiM GB) or traditional (AR PL UKai TW) form, falling
// back to the Noto CJK fonts. False when no installed font has the character.
bool RenderGlyph(char32_t code, bool mainland, Bitmap* out);

// One character's entry: 400 pixels high, as many columns wide as its text needs.
Bitmap RenderEntry(const DemoCharacter& c);

// A page of the book's body holding `chars` (in order).
Bitmap RenderBodyPage(int page, const std::vector<const DemoCharacter*>& chars);

// A page outside the body (front matter, appendices): a title and lines of text.
Bitmap RenderPlainPage(int page, const std::u16string& title,
                       const std::vector<std::u16string>& lines);

constexpr int kPageWidth = 1240;
constexpr int kPageHeight = 1754;

}  // namespace demo

#endif  // ETOVASK_TOOLS_DEMO_DEMO_RENDER_H_
