/*
 * Navigate shows either the file or an error page, and loadResource then filters what the shown
 * page asks for, including the targets of links followed inside the viewer.
 */
#include "platform/forms/readme_browser.h"

#include <QFileInfo>
#include <QUrl>

namespace forms {

ReadMeBrowser::ReadMeBrowser(QWidget* parent) : QTextBrowser(parent) {
  setOpenExternalLinks(false);
  setOpenLinks(true);
}

bool ReadMeBrowser::Navigate(const QString& path) {
  const QFileInfo info(path);
  if (!info.isFile() || !info.isReadable()) {
    showing_error_ = true;
    // The path is escaped so that a < or & in it appears as text.
    setHtml(QStringLiteral("<html><body><h3>無法顯示此網頁</h3><p>%1</p></body></html>")
                .arg(path.toHtmlEscaped()));
    return false;
  }
  // Only Navigate changes this flag; following a link leaves it alone.
  showing_error_ = false;
  setSource(QUrl::fromLocalFile(info.absoluteFilePath()), QTextDocument::HtmlResource);
  return true;
}

QVariant ReadMeBrowser::loadResource(int type, const QUrl& name) {
  // Pictures and linked pages come from local files only.
  if (!name.isLocalFile() && !name.isRelative()) return QVariant();
  return QTextBrowser::loadResource(type, name);
}

}  // namespace forms
