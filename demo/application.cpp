#include "application.h"

#include <QApplication>
#include <QFile>
#include <QFontDatabase>
#include <QTimer>

#include "FFingerPrintView.h"

namespace wyn::demo {

namespace {

// Wine's Tahoma (Debian package fonts-wine). Only the regular face is loaded: Wine's bold face
// (tahomabd.ttf) comes out of FreeType with strokes no heavier than the regular ones, so bold
// text is emboldened from the regular face instead, which reads as bold.
const char* const kTahomaFiles[] = {"/usr/share/wine/fonts/tahoma.ttf"};

// Calls back once, after the first paint of the watched window has completed.
class TFirstPaintWatch : public QObject {
 public:
  TFirstPaintWatch(QWidget& aWindow, std::function<void(QWidget&)> aCallback)
      : QObject(&aWindow), FWindow(aWindow), FCallback(std::move(aCallback)) {
    aWindow.installEventFilter(this);
  }

 protected:
  bool eventFilter(QObject* aWatched, QEvent* aEvent) override {
    if (aWatched == &FWindow && aEvent->type() == QEvent::Paint && FCallback) {
      FWindow.removeEventFilter(this);
      QTimer::singleShot(0, &FWindow, [this] { FCallback(FWindow); });
    }
    return false;
  }

 private:
  QWidget& FWindow;
  std::function<void(QWidget&)> FCallback;
};

}  // namespace

QString WindowFontFamily() {
  static const QString family = [] {
    QString loaded;
    for (const char* file : kTahomaFiles) {
      if (!QFile::exists(QString::fromLatin1(file))) {
        continue;
      }
      const int id = QFontDatabase::addApplicationFont(QString::fromLatin1(file));
      const QStringList families = QFontDatabase::applicationFontFamilies(id);
      if (!families.isEmpty() && loaded.isEmpty()) {
        loaded = families.front();
      }
    }
    if (!loaded.isEmpty()) {
      return loaded;
    }
    return QFontDatabase::hasFamily(QStringLiteral("Tahoma")) ? QStringLiteral("Tahoma")
                                                              : QStringLiteral("DejaVu Sans");
  }();
  return family;
}

int RunFingerPrintApplication(int& argc, char** argv, const TApplicationOptions& aOptions) {
  QApplication application(argc, argv);
  QApplication::setApplicationName(QStringLiteral("wynFingerPrint"));
  QFont font(WindowFontFamily());
  font.setPixelSize(11);
  QApplication::setFont(font);

  TFRMFingerPrintView window;
  if (aOptions.AfterFirstPaint) {
    new TFirstPaintWatch(window, aOptions.AfterFirstPaint);
  }
  window.show();
  return QApplication::exec();
}

}  // namespace wyn::demo
