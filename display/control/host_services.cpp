#include "display/control/host_services.h"

#include <QPainter>
#include <cctype>
#include <cstdint>
#include <cstdlib>

#include "platform/codepage.h"
#include "platform/registry.h"
#include "resources/artwork.h"

namespace veldisp {

std::string ImageKey() {
  platform::RegKey key;
  if (key.Open("HKLM\\SOFTWARE\\Velnor\\e-Tovask Dict") != platform::RegStatus::kOk) return {};
  std::string value;
  if (key.QueryString("ImageKey", &value) != platform::RegStatus::kOk) return {};
  // Sixteen printable ASCII characters, or no key at all: a half-right key would only turn every
  // page into noise.
  if (value.size() != 16) return {};
  for (unsigned char c : value) {
    if (c < 0x20 || c > 0x7E) return {};
  }
  return value;
}

int AnsiCodePageNumber() {
  std::string name;
  for (char c : platform::AnsiCodePage()) {
    if (c != '-' && c != '_') name += static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  }
  if (name == "CP950" || name == "BIG5" || name == "BIG5HKSCS" || name == "WINDOWS950") return 950;
  if (name == "CP932" || name == "SHIFTJIS" || name == "SJIS" || name == "WINDOWS31J" ||
      name == "MSKANJI") {
    return 932;
  }
  if (name == "CP936" || name == "GBK" || name == "WINDOWS936") return 936;
  if (name == "GB18030") return 54936;
  if (name.rfind("CP", 0) == 0) return std::atoi(name.c_str() + 2);
  return 0;
}

QCursor CursorById(int id) { return resources::LoadCursor(id); }

QImage PlaceholderPicture(int id) {
  QImage picture = resources::LoadBitmap(id).toImage();
  if (!picture.isNull()) return picture;
  // Without the bundle the control still shows that it has no picture: a plain frame.
  picture = QImage(171, 400, QImage::Format_RGB32);
  picture.fill(Qt::white);
  QPainter painter(&picture);
  painter.setPen(QColor(200, 200, 200));
  painter.drawRect(4, 4, 162, 391);
  painter.drawRect(8, 8, 154, 383);
  return picture;
}

}  // namespace veldisp
