// What the display control takes from the rest of the system: the image key from the registry
// store, its pictures, and the system's code page.
#ifndef ETOVASK_DISPLAY_CONTROL_HOST_SERVICES_H_
#define ETOVASK_DISPLAY_CONTROL_HOST_SERVICES_H_

#include <QCursor>
#include <QImage>
#include <cstdint>
#include <string>

namespace veldisp {

// The 16-character image key, or empty when the store has none or a malformed one; which of
// the two is said once on stderr.
std::string ImageKey();

// The ANSI code page as a Windows code page number (950, 932, 936, ...), 0 when unknown.
int AnsiCodePageNumber();

QCursor CursorById(int id);
// The placeholder picture (171 x 400).
QImage PlaceholderPicture(int id);

}  // namespace veldisp

#endif  // ETOVASK_DISPLAY_CONTROL_HOST_SERVICES_H_
