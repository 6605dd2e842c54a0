// Running wynFingerPrint: the application object, the window's font and the main window.
#pragma once

#include <QString>
#include <functional>

class QWidget;

namespace wyn::demo {

// The family of the window's font: Tahoma, loaded from Wine's font files when the system does
// not have it, else DejaVu Sans. Loads the files on the first call.
QString WindowFontFamily();

struct TApplicationOptions {
  // Called once, right after the main window has been painted for the first time.
  std::function<void(QWidget& aWindow)> AfterFirstPaint;
};

// Creates the application object and the main window, shows it and runs the message loop until
// the window closes; returns the loop's exit code.
int RunFingerPrintApplication(int& argc, char** argv, const TApplicationOptions& aOptions = {});

}  // namespace wyn::demo
