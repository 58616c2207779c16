// The help page viewer: a rich-text browser over a local HTML file. It fetches nothing from the
// network; a missing or unreadable file shows a short page of its own instead.
#ifndef ETOVASK_PLATFORM_FORMS_README_BROWSER_H_
#define ETOVASK_PLATFORM_FORMS_README_BROWSER_H_

#include <QTextBrowser>

namespace forms {

class ReadMeBrowser : public QTextBrowser {
 public:
  explicit ReadMeBrowser(QWidget* parent = nullptr);
  // Shows the file at `path`; false (and the error page) when it cannot be read.
  bool Navigate(const QString& path);
  bool showing_error() const { return showing_error_; }

 protected:
  QVariant loadResource(int type, const QUrl& name) override;

 private:
  bool showing_error_ = false;
};

}  // namespace forms

#endif  // ETOVASK_PLATFORM_FORMS_README_BROWSER_H_
