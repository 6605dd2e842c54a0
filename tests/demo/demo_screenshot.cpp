// Screenshots of wynFingerPrint for the documentation, taken from the screen of a (virtual) X
// display: the Start page after a raw capture, then the Enroll page. The framework is the fake
// module with one sensor and a synthetic fingerprint; the machine root is a temporary one.
//
//   xvfb-run -s "-screen 0 1280x800x24" demo_screenshot start.png enroll.png
#include <QApplication>
#include <QFile>
#include <QPixmap>
#include <QScreen>
#include <QTest>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>

#include "FFingerPrintView.h"
#include "application.h"
#include "fake_winbio.h"
#include "raw_sample.h"
#include "temp_root.h"

namespace {

// Whorl-like ridges over the whole image, so that any corner of it shows some.
std::vector<std::uint8_t> FingerprintSample(std::uint16_t w, std::uint16_t h) {
  return wynfake::MakeRawSample(w, h, [w, h](int x, int y) {
    const double dx = (x - w * 0.55) / w;
    const double dy = (y - h * 0.45) / h * 1.4;
    const double r = std::sqrt(dx * dx + dy * dy);
    const double ridge = std::sin(r * 95.0 + std::atan2(dy, dx) * 1.5);
    return static_cast<std::uint8_t>(150 + 100 * ridge);
  });
}

bool Shoot(const char* aFile) {
  QApplication::processEvents();
  QTest::qWait(200);
  const QPixmap shot = QGuiApplication::primaryScreen()->grabWindow(0);
  const bool saved = shot.save(QString::fromLocal8Bit(aFile), "PNG");
  std::printf("%s %s (%dx%d)\n", saved ? "saved" : "could not save", aFile, shot.width(),
              shot.height());
  return saved;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: demo_screenshot START.png [ENROLL.png]\n");
    return 2;
  }
  wyn::test::TempRootWithStore root;
  const std::filesystem::path temp = root.Path() / "temp";
  std::filesystem::create_directories(temp);
  wyn::WinBioDLLName() = wyn::platform::FromUtf8(WYNFAKE_WINBIO_PATH);

  QApplication application(argc, argv);
  QApplication::setApplicationName(QStringLiteral("wynFingerPrint"));
  QFont font(wyn::demo::WindowFontFamily());
  font.setPixelSize(11);
  QApplication::setFont(font);

  wynfake::FakeResponse units;
  units.units.resize(1);
  units.units[0].UnitId = 1;
  wyn::TextToWinBioString(units.units[0].DeviceInstanceId, u"WBIO\\VIRTUAL\\0001");
  wynfake::SetDefault("WinBioEnumBiometricUnits", units);
  wynfake::FakeResponse captured;
  captured.unitId = 1;
  captured.sample = FingerprintSample(256, 360);
  wynfake::Script("WinBioCaptureSample", captured);
  wynfake::FakeResponse hint;
  const ULONG four = 4;
  hint.property.assign(reinterpret_cast<const std::uint8_t*>(&four),
                       reinterpret_cast<const std::uint8_t*>(&four) + sizeof four);
  wynfake::SetDefault("WinBioGetProperty", hint);

  wyn::demo::TFormServices services;
  services.TempFolder = [&temp] { return wyn::platform::FromUtf8(temp.string()); };
  services.Sleep = [](std::uint32_t) {};
  wyn::demo::TFRMFingerPrintView window(std::move(services));
  window.show();
  if (!QTest::qWaitForWindowExposed(&window)) {
    return 1;
  }
  auto& form = window.Form();
  const auto next = [&form] { form.HandleEvent([&form] { form.btnNextClick(nullptr); }); };
  form.CheckRadio(wyn::demo::TRadio::optCaptureSample);
  next();
  bool ok = Shoot(argv[1]);
  if (argc > 2) {
    form.CheckRadio(wyn::demo::TRadio::optSystemSensorPool);
    next();
    form.CheckRadio(wyn::demo::TRadio::optEnroll);
    next();
    form.CheckRadio(wyn::demo::TRadio::optRH_INDEX_FINGER);
    form.FingerPrintEnrollBegin(&form.FingerPrint);
    form.FingerPrintEnrollCapture(&form.FingerPrint, 1, WINBIO_I_MORE_DATA, 0);
    form.FingerPrintEnrollCapture(&form.FingerPrint, 2, WINBIO_I_MORE_DATA, 0);
    ok = Shoot(argv[2]) && ok;
  }
  return ok ? 0 : 1;
}
