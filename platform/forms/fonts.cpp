/*
 * One family name is replaced both when DesignFont builds a font and, once InstallFontSubstitutes
 * has run, when Qt looks for that family and lacks it.
 */
#include "platform/forms/fonts.h"

namespace forms {

QString FaceFor(const QString& design_family) {
  if (design_family == QStringLiteral("新細明體")) return QStringLiteral("AR PL UMing TW");
  return design_family;
}

void InstallFontSubstitutes() {
  QFont::insertSubstitution(QStringLiteral("新細明體"), QStringLiteral("AR PL UMing TW"));
}

QFont DesignFont(const QString& family, double points) {
  QFont f(FaceFor(family));
  f.setPointSizeF(points);
  return f;
}

}  // namespace forms
