// The Qt view, offscreen, against the fake framework module: the controls as the window keeps
// them, and the wizard driven by clicks and typing, read back from the widgets.
#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QTabWidget>
#include <QtTest>
#include <cstring>
#include <filesystem>
#include <memory>

#include "FFingerPrintView.h"
#include "application.h"
#include "fake_winbio.h"
#include "raw_sample.h"
#include "temp_root.h"

using wyn::demo::TFRMFingerPrintView;
using wyn::demo::TRadio;

namespace {

std::vector<std::uint8_t> Sample(std::uint16_t w, std::uint16_t h) {
  return wynfake::MakeRawSample(
      w, h, [w](int x, int y) { return static_cast<std::uint8_t>((y * w + x) % 251); });
}

}  // namespace

class ViewTest : public QObject {
  Q_OBJECT

 private slots:
  void initTestCase() {
    wyn::WinBioDLLName() = wyn::platform::FromUtf8(WYNFAKE_WINBIO_PATH);
    root_ = std::make_unique<wyn::test::TempRootWithStore>();
    temp_ = root_->Path() / "temp";
    std::filesystem::create_directories(temp_);
  }

  void init() {
    QVERIFY(wynfake::Reset());
    wynfake::FakeResponse units;
    units.units.resize(1);
    units.units[0].UnitId = 10;
    wyn::TextToWinBioString(units.units[0].DeviceInstanceId, u"USB\\FAKE\\0");
    wynfake::SetDefault("WinBioEnumBiometricUnits", units);
    errorBoxes_.clear();
    wyn::demo::TFormServices services;
    services.ShowErrorBox = [this](const std::u16string& text) {
      errorBoxes_ << QString::fromStdU16String(text);
    };
    services.Sleep = [](std::uint32_t) {};
    services.Halt = [](int) {};
    services.ExecutablePath = [this] {
      return wyn::platform::FromUtf8((root_->Path() / "wynFingerPrint").string());
    };
    services.TempFolder = [this] { return wyn::platform::FromUtf8(temp_.string()); };
    onChanged_ = nullptr;
    services.Changed = [this] {
      if (onChanged_) {
        onChanged_();
      }
    };
    window_ = std::make_unique<TFRMFingerPrintView>(std::move(services));
    window_->show();
    QVERIFY(QTest::qWaitForWindowExposed(window_.get()));
  }

  void cleanup() {
    window_.reset();
    QVERIFY(wynfake::WaitIdle());
    QCOMPARE(QString::fromStdString(wynfake::MemoryProblems()), QString());
  }

  void controlsAsTheWindowKeepsThem() {
    QCOMPARE(window_->objectName(), QStringLiteral("FRMFingerPrint"));
    QCOMPARE(window_->windowTitle(),
             QStringLiteral("Fingerprint Demo Application - wynBiometrics"));
    QCOMPARE(window_->size(), QSize(1056, 683));
    QVERIFY(!(window_->windowFlags() & Qt::WindowMaximizeButtonHint));
    QCOMPARE(window_->font().pixelSize(), 11);
    if (QFile::exists(QStringLiteral("/usr/share/wine/fonts/tahoma.ttf"))) {
      QCOMPARE(window_->font().family(), QStringLiteral("Tahoma"));
    }

    auto* pages = Find<QTabWidget>("PageControl1");
    QCOMPARE(pages->count(), 5);
    const QStringList captions = {"Start", "Private Pool Sensor", "Sensors", "Delete Template",
                                  "Enroll"};
    const QStringList names = {"tabStart", "tabPrivatePoolSensor", "tabSensors",
                               "tabDeleteTemplate", "tabEnroll"};
    for (int i = 0; i < 5; ++i) {
      QCOMPARE(pages->tabText(i), captions[i]);
      QCOMPARE(pages->widget(i)->objectName(), names[i]);
    }
    QCOMPARE(pages->currentIndex(), 0);
    QVERIFY(!pages->tabBar()->isVisible());

    const struct {
      const char* name;
      const char* caption;
      bool bold;
    } buttons[] = {
        {"optSystemSensorPool", "System Sensor Pool", true},
        {"optPrivateSensorPool", "Private Sensor Pool", true},
        {"optCaptureSample", "Capture Raw Sample", true},
        {"optCreateStorage", "Create Storage (* requires admin privileges)", true},
        {"optOpenStorage", "Open Storage", true},
        {"optRebuildStorage", "Rebuild Storage (* requires admin privileges)", true},
        {"optIdentify", "Identify Sample", true},
        {"optEnroll", "Enroll", true},
        {"optLocate", "Locate Sensor", true},
        {"optDeleteTemplate", "Delete Template", true},
        {"optGUID", "GUID", false},
        {"optSID", "SID", false},
    };
    for (const auto& b : buttons) {
      auto* radio = Find<QRadioButton>(b.name);
      QCOMPARE(radio->text(), QString::fromLatin1(b.caption));
      QCOMPARE(radio->font().bold(), b.bold);
    }
    QVERIFY(Find<QRadioButton>("optSystemSensorPool")->isChecked());
    QVERIFY(Find<QRadioButton>("optIdentify")->isChecked());
    QVERIFY(Find<QRadioButton>("optGUID")->isChecked());

    const struct {
      const char* name;
      QRect place;
    } places[] = {
        {"pnlLeft", {0, 0, 137, 683}},
        {"Image1", {3, 3, 125, 128}},
        {"btnPrevious", {8, 327, 75, 25}},
        {"btnNext", {824, 327, 75, 25}},
        {"imgFingerprint", {432, 188, 89, 65}},
        {"Image2", {192, 38, 233, 233}},
        {"Image3", {472, 38, 233, 233}},
        {"optLH_LITTLE_FINGER", {226, 90, 17, 17}},
        {"optLH_THUMB", {374, 134, 17, 17}},
        {"optRH_THUMB", {508, 134, 17, 17}},
        {"optRH_LITTLE_FINGER", {658, 90, 17, 17}},
    };
    for (const auto& p : places) {
      QCOMPARE(Find<QWidget>(p.name)->geometry(), p.place);
    }
    QCOMPARE(Find<QWidget>("lblLog")->pos(), QPoint(89, 331));
    QCOMPARE(Find<QLabel>("lblLog")->font().pixelSize(), 16);
    QVERIFY(Find<QLabel>("lblLog")->font().bold());
    QCOMPARE(Find<QLabel>("Label6")->text(), QStringLiteral("Wynetic"));
    QCOMPARE(Find<QLabel>("Label6")->font().pixelSize(), 21);
    QCOMPARE(Find<QLabel>("Label10")->text(), QStringLiteral("wynBiometrics"));
    QCOMPARE(Find<QLabel>("Label14")->text(),
             QStringLiteral("Application captures raw biometric data"));
    QCOMPARE(Find<QLabel>("Label18")->text(),
             QStringLiteral("Events will be processed Asynchronously"));
    QCOMPARE(Find<QCheckBox>("chkAsynchronous")->text(), QStringLiteral("Asynchronous"));
    QVERIFY(!Find<QCheckBox>("chkAsynchronous")->isChecked());
    QVERIFY(!Find<QPushButton>("btnPrevious")->isEnabled());
    QCOMPARE(Find<QLabel>("lblLog")->text(), QStringLiteral("Select an option"));
    QCOMPARE(Find<QComboBox>("cboDeleteTemplateSubFactor")->count(), 10);
    QCOMPARE(Find<QComboBox>("cboDeleteTemplateSubFactor")->itemText(5),
             QStringLiteral("WINBIO_ANSI_381_POS_LH_THUMB"));
    QCOMPARE(Find<QComboBox>("cboDeleteTemplateSubFactor")->currentIndex(), 0);
    QVERIFY(Find<QPlainTextEdit>("memoLog")->toPlainText().isEmpty());
    QVERIFY(!Find<QPlainTextEdit>("memoLog")->isReadOnly());
  }

  void identifyThroughTheWidgets() {
    wynfake::FakeResponse identified;
    identified.identity.Type = WINBIO_ID_TYPE_GUID;
    identified.identity.Value.TemplateGuid =
        wyn::TextToGUID(u"{3478E3EF-0A0E-40C5-9179-F95144C47CE1}");
    identified.subFactor = 7;
    wynfake::Script("WinBioIdentify", identified);

    QTest::mouseClick(Find<QPushButton>("btnNext"), Qt::LeftButton);
    QCOMPARE(Find<QTabWidget>("PageControl1")->currentWidget()->objectName(),
             QStringLiteral("tabSensors"));
    QVERIFY(Find<QPushButton>("btnPrevious")->isEnabled());
    QTest::mouseClick(Find<QPushButton>("btnNext"), Qt::LeftButton);

    auto* status = Find<QLabel>("lblLog");
    QCOMPARE(status->text(),
             QStringLiteral("Identified: {3478E3EF-0A0E-40C5-9179-F95144C47CE1} LH_INDEX_FINGER"));
    QCOMPARE(status->palette().color(QPalette::WindowText), QColor(0, 128, 0));
    QCOMPARE(Find<QPlainTextEdit>("memoLog")->toPlainText(),
             QStringLiteral("Using unit id: 10\nDevice instance id: USB\\FAKE\\0\nOpen Session\n"
                            "Touch any sensor of the system pool: sensor 10 (USB\\FAKE\\0)\n"
                            "Identified: {3478E3EF-0A0E-40C5-9179-F95144C47CE1} LH_INDEX_FINGER"));

    wynfake::ScriptResult("WinBioIdentify", WINBIO_E_UNKNOWN_ID);
    QTest::mouseClick(Find<QPushButton>("btnNext"), Qt::LeftButton);
    QCOMPARE(status->text(),
             QStringLiteral("The biometric sample does not match any known identity."));
    QCOMPARE(status->palette().color(QPalette::WindowText), QColor(255, 0, 0));
    QVERIFY(errorBoxes_.isEmpty());
  }

  void radioButtonsOfAPageExcludeEachOther() {
    auto* system = Find<QRadioButton>("optSystemSensorPool");
    auto* capture = Find<QRadioButton>("optCaptureSample");
    QTest::mouseClick(system, Qt::LeftButton);
    QVERIFY2(system->isChecked(), "clicking the selected button keeps it selected");
    QTest::mouseClick(capture, Qt::LeftButton);
    QVERIFY(capture->isChecked());
    QVERIFY(!system->isChecked());
    QVERIFY(window_->Form().Radio(TRadio::optCaptureSample).Checked);
  }

  void capturedSampleIsShownOnStart() {
    wynfake::FakeResponse captured;
    captured.sample = Sample(256, 360);
    wynfake::Script("WinBioCaptureSample", captured);
    QTest::mouseClick(Find<QRadioButton>("optCaptureSample"), Qt::LeftButton);
    QTest::mouseClick(Find<QPushButton>("btnNext"), Qt::LeftButton);

    const QString file = QString::fromStdString((temp_ / "fingerprint.bmp").string());
    QImage image(file);
    QCOMPARE(image.size(), QSize(256, 360));
    QCOMPARE(image.format(), QImage::Format_Indexed8);
    QCOMPARE(image.colorCount(), 256);
    QCOMPARE(image.pixelIndex(0, 0), 0);
    QCOMPARE(image.pixelIndex(5, 0), 5);
    QCOMPARE(image.pixelIndex(0, 1), 256 % 251);
    QCOMPARE(image.pixel(7, 0), qRgb(7, 7, 7));

    const QPixmap shown = Find<QLabel>("imgFingerprint")->pixmap();
    QCOMPARE(Find<QLabel>("imgFingerprint")->size(), QSize(89, 65));
    QCOMPARE(shown.size(), QSize(46, 65));  // the whole sample, its proportions kept
    QVERIFY(Find<QPlainTextEdit>("memoLog")->toPlainText().endsWith(
        QStringLiteral("Sample captured: Width --> 256 Height --> 360 PixelDepth --> 8\n"
                       "Sample saved to ") +
        file));
  }

  // What the box shows on screen: a black sample fills its height when tall and its width when
  // wide, centred, and the rest of the box stays background. The rows run within a second of
  // each other, so the second also shows that a rewritten file is read again.
  void capturedPictureFillsItsBox_data() {
    QTest::addColumn<QSize>("sample");
    QTest::addColumn<QList<QPoint>>("black");
    QTest::addColumn<QList<QPoint>>("background");
    QTest::newRow("tall") << QSize(100, 400) << QList<QPoint>{{44, 0}, {44, 64}, {44, 32}}
                          << QList<QPoint>{{2, 32}, {86, 32}};
    QTest::newRow("wide") << QSize(400, 100) << QList<QPoint>{{0, 32}, {88, 32}, {44, 32}}
                          << QList<QPoint>{{44, 2}, {44, 62}};
  }
  void capturedPictureFillsItsBox() {
    QFETCH(QSize, sample);
    QFETCH(QList<QPoint>, black);
    QFETCH(QList<QPoint>, background);
    wynfake::FakeResponse captured;
    captured.sample = wynfake::MakeRawSample(static_cast<std::uint16_t>(sample.width()),
                                             static_cast<std::uint16_t>(sample.height()),
                                             [](int, int) { return 0; });
    wynfake::Script("WinBioCaptureSample", captured);
    QTest::mouseClick(Find<QRadioButton>("optCaptureSample"), Qt::LeftButton);
    QTest::mouseClick(Find<QPushButton>("btnNext"), Qt::LeftButton);
    const QImage shot = Find<QLabel>("imgFingerprint")->grab().toImage();
    QCOMPARE(shot.size(), QSize(89, 65));
    for (const QPoint& p : black) {
      QVERIFY2(qGray(shot.pixel(p)) < 16,
               qPrintable(QStringLiteral("(%1,%2) is not the sample").arg(p.x()).arg(p.y())));
    }
    for (const QPoint& p : background) {
      QVERIFY2(qGray(shot.pixel(p)) > 64,
               qPrintable(QStringLiteral("(%1,%2) is not background").arg(p.x()).arg(p.y())));
    }
  }

  // While a finger is enrolled the Enroll page shows, after each capture, the status line (a bad
  // one in red with its reason), how complete the enrollment is, and the capture's picture: the
  // framework's percent where it gives one, else the good samples against the sample hint, and
  // no picture where the framework gives none.
  void enrollmentPageShowsEachCapture_data() {
    QTest::addColumn<bool>("frameworkStatus");
    QTest::addColumn<QStringList>("percents");
    QTest::newRow("from the sample hint")
        << false
        << QStringList{"Enrollment 25 % complete", "Enrollment 25 % complete",
                       "Enrollment 50 % complete", "Enrollment 75 % complete",
                       "Enrollment 100 % complete"};
    QTest::newRow("the framework's estimate, no picture")
        << true
        << QStringList{"Enrollment 10 % complete", "Enrollment 10 % complete",
                       "Enrollment 40 % complete", "Enrollment 70 % complete",
                       "Enrollment 100 % complete"};
  }
  void enrollmentPageShowsEachCapture() {
    QFETCH(bool, frameworkStatus);
    QFETCH(QStringList, percents);
    wynfake::FakeResponse hint;
    const ULONG four = 4;
    hint.property.resize(sizeof four);
    std::memcpy(hint.property.data(), &four, sizeof four);
    wynfake::SetDefault("WinBioGetProperty", hint);
    const HRESULT results[] = {WINBIO_I_MORE_DATA, WINBIO_E_BAD_CAPTURE, WINBIO_I_MORE_DATA,
                               WINBIO_I_MORE_DATA, S_OK};
    const ULONG estimates[] = {10, 10, 40, 70, 100};
    if (frameworkStatus) {
      wynfake::Script("WinBioGetProperty", hint);  // the page's sample hint, then the statuses
    }
    for (int i = 0; i < 5; ++i) {
      wynfake::FakeResponse capture;
      capture.result = results[i];
      capture.rejectDetail = results[i] == WINBIO_E_BAD_CAPTURE ? WINBIO_FP_TOO_HIGH : 0;
      wynfake::Script("WinBioEnrollCapture", capture);
      if (frameworkStatus) {
        WINBIO_EXTENDED_ENROLLMENT_STATUS status{};
        status.TemplateStatus = results[i];
        status.PercentComplete = estimates[i];
        wynfake::FakeResponse answer;
        answer.property.resize(sizeof status);
        std::memcpy(answer.property.data(), &status, sizeof status);
        wynfake::Script("WinBioGetProperty", answer);
      }
    }
    wynfake::Script("WinBioEnrollCommit", wynfake::FakeResponse{});
    wynfake::FakeResponse picture;
    if (frameworkStatus) {
      picture.result = WINBIO_E_NO_CAPTURE_DATA;
    } else {
      picture.receiveData = Sample(128, 256);
    }
    wynfake::SetDefault("WinBioControlUnit", picture);

    QTest::mouseClick(Find<QPushButton>("btnNext"), Qt::LeftButton);
    window_->Form().CheckRadio(TRadio::optEnroll);  // its caption is shorter than its box
    QTest::mouseClick(Find<QPushButton>("btnNext"), Qt::LeftButton);
    QCOMPARE(Find<QTabWidget>("PageControl1")->currentWidget()->objectName(),
             QStringLiteral("tabEnroll"));
    // What the page shows each time the status line changes (the enrollment runs in one click).
    auto* status = Find<QLabel>("lblLog");
    auto* percent = Find<QLabel>("lblEnrollPercent");
    auto* sample = Find<QLabel>("imgEnrollSample");
    QStringList statuses, percentsShown;
    QList<QColor> colors;
    QList<QSize> samples;
    onChanged_ = [&] {
      if (!statuses.isEmpty() && statuses.back() == status->text()) {
        return;
      }
      statuses << status->text();
      colors << status->palette().color(QPalette::WindowText);
      percentsShown << (percent->isVisibleTo(window_.get()) ? percent->text() : QString());
      samples << sample->pixmap().size();
    };
    QTest::mouseClick(Find<QRadioButton>("optRH_INDEX_FINGER"), Qt::LeftButton);
    QTest::mouseClick(Find<QPushButton>("btnNext"), Qt::LeftButton);
    onChanged_ = nullptr;

    const QStringList swipes = {"Swipe 1 was good.", "Swipe 2 was bad. Reason: finger too high",
                                "Swipe 3 was good.", "Swipe 4 was good.",
                                "Enrollment complete with 5 swipes."};
    for (int i = 0; i < swipes.size(); ++i) {
      const qsizetype at = statuses.indexOf(swipes[i]);
      QVERIFY2(at >= 0, qPrintable(swipes[i] + " never shown: " + statuses.join(" | ")));
      QCOMPARE(colors[at], i == 1 ? QColor(255, 0, 0) : QColor(0, 128, 0));
      QCOMPARE(percentsShown[at], percents[i]);
      // The whole capture, its proportions kept, in the box; none where the framework gives none.
      QCOMPARE(samples[at], frameworkStatus ? QSize(0, 0) : QSize(116, 233));
    }
    // The log keeps its lines.
    QVERIFY(Find<QPlainTextEdit>("memoLog")->toPlainText().contains(
        QStringLiteral("Swipe 2 was bad.\nReason: finger too high\n")));
    const auto controls = wynfake::CallsTo("WinBioControlUnit");
    QCOMPARE(controls.size(), std::size_t{5});
    QCOMPARE(controls[0].args.at(1), std::uint64_t{10});  // the unit enrolled on
    QCOMPARE(controls[0].args.at(2), std::uint64_t{WINBIO_COMPONENT_SENSOR});
    QCOMPARE(controls[0].args.at(3), std::uint64_t{3});  // the service's last enrollment sample
  }

  void typedGuidThatIsNotBracedReachesTheErrorBox() {
    QTest::mouseClick(Find<QPushButton>("btnNext"), Qt::LeftButton);
    QTest::mouseClick(Find<QRadioButton>("optDeleteTemplate"), Qt::LeftButton);
    QTest::mouseClick(Find<QPushButton>("btnNext"), Qt::LeftButton);
    QCOMPARE(Find<QTabWidget>("PageControl1")->currentWidget()->objectName(),
             QStringLiteral("tabDeleteTemplate"));
    auto* text = Find<QLineEdit>("txtDeleteTemplateId");
    QTest::keyClicks(text, QStringLiteral("3478E3EF-0A0E-40C5-9179-F95144C47CE1"));
    QTest::mouseClick(Find<QPushButton>("btnNext"), Qt::LeftButton);
    QCOMPARE(errorBoxes_,
             QStringList{QStringLiteral(
                 "'3478E3EF-0A0E-40C5-9179-F95144C47CE1' is not a valid GUID value.")});
    QVERIFY(wynfake::CallsTo("WinBioDeleteTemplate").empty());
  }

 private:
  template <typename T>
  T* Find(const char* name) {
    T* widget = window_->findChild<T*>(QString::fromLatin1(name));
    if (widget == nullptr) {
      qFatal("no control %s", name);
    }
    return widget;
  }

  std::unique_ptr<wyn::test::TempRootWithStore> root_;
  std::filesystem::path temp_;
  std::unique_ptr<TFRMFingerPrintView> window_;
  QStringList errorBoxes_;
  std::function<void()> onChanged_;  // after the view has shown a change
};

QTEST_MAIN(ViewTest)
#include "view_test.moc"
