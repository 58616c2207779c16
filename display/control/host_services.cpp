#include "display/control/host_services.h"

#include <QPainter>
#include <atomic>
#include <cctype>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "display/codec/image_key.h"
#include "platform/codepage.h"
#include "platform/registry.h"
#include "resources/artwork.h"

namespace veldisp {

namespace {

enum class KeyState { kGood, kMissing, kMalformed };

// The state last told on stderr. Without a usable key every picture is the placeholder, which
// looks like "no such image"; the administrator learns the real cause once, not once per
// picture, and again only after the key changed.
std::atomic<KeyState> g_told{KeyState::kGood};

void Tell(KeyState state) {
  if (g_told.exchange(state) == state || state == KeyState::kGood) return;
  std::fprintf(stderr, "%s",
               state == KeyState::kMissing
                   ? "VelDisp: no image key is registered (value ImageKey of HKLM\\SOFTWARE\\"
                     "Velnor\\e-Tovask Dict); every picture shows the placeholder\n"
                   : "VelDisp: the registered image key (value ImageKey of HKLM\\SOFTWARE\\"
                     "Velnor\\e-Tovask Dict) is not 16 printable ASCII characters; every picture "
                     "shows the placeholder\n");
}

}  // namespace

std::string ImageKey() {
  platform::RegKey key;
  std::string value;
  if (key.Open("HKLM\\SOFTWARE\\Velnor\\e-Tovask Dict") != platform::RegStatus::kOk ||
      key.QueryString("ImageKey", &value) != platform::RegStatus::kOk) {
    Tell(KeyState::kMissing);
    return {};
  }
  if (!IsImageKey(value)) {
    Tell(KeyState::kMalformed);
    return {};
  }
  Tell(KeyState::kGood);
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
