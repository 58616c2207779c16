// Fonts named in the windows' design, mapped to the faces installed here.
#ifndef ETOVASK_PLATFORM_FORMS_FONTS_H_
#define ETOVASK_PLATFORM_FORMS_FONTS_H_

#include <QFont>
#include <QString>

namespace forms {

// The face that stands in for a design font ("新細明體" → "AR PL UMing TW"); other names pass.
QString FaceFor(const QString& design_family);
// Registers the stand-ins with Qt, so a font asked for by its design name resolves too.
void InstallFontSubstitutes();
// A font of the design: family, size in points; character set 136 (Traditional Chinese) is the
// only one the windows use and needs no further handling.
QFont DesignFont(const QString& family, double points);

}  // namespace forms

#endif  // ETOVASK_PLATFORM_FORMS_FONTS_H_
