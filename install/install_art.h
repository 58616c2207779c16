// The installer's pictures, drawn in code at their designed sizes: the two dialog backgrounds
// (576 x 344), the progress window's background (800 x 600, with an empty frame for the bar), the
// button faces and the icon. Drawing is deterministic, so the windows look the same everywhere.
#ifndef ETOVASK_INSTALL_INSTALL_ART_H_
#define ETOVASK_INSTALL_INSTALL_ART_H_

#include <QIcon>
#include <QPixmap>
#include <QString>

namespace install {

inline constexpr int kUserInfoBitmap = 133;
inline constexpr int kInstallPathBitmap = 134;
inline constexpr int kProgressBitmap = 135;
inline constexpr int kInstallerIcon = 128;

// A null pixmap for an unknown number.
QPixmap InstallBitmap(int id);
// Button faces by name: "OK1", "EXIT1", "OK2", "EXIT2" (66 x 23) or "BROW" (46 x 21), followed
// by U (up), D (pressed), F (focused) or X (disabled). A null pixmap for an unknown name.
QPixmap ButtonBitmap(const QString& name);
QIcon InstallerIcon();

}  // namespace install

#endif  // ETOVASK_INSTALL_INSTALL_ART_H_
