// The window on the real biometric service with a virtual sensor, clicked through its widgets:
// System Sensor Pool -> Identify for a finger enrolled through the library; then a private pool
// created, opened (enroll, identify) and rebuilt, the program ending after each set-up, with the
// service stopped and started by its own command as the program does it.
#include <QCheckBox>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QRegularExpression>
#include <QTabWidget>
#include <QtTest>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "FFingerPrintView.h"
#include "finger_script.h"
#include "service_rig.h"
#include "temp_root.h"
#include "wynBiometrics/wynBiometrics.h"

using wyn::demo::TFRMFingerPrintView;

class ViewServiceTest : public QObject {
  Q_OBJECT

 private slots:
  void initTestCase() {
    wyn::WinBioDLLName() = wyn::platform::FromUtf8(WINBIO_MODULE);
    root_ = std::make_unique<wyn::test::TempRootWithStore>();
    const auto install = wyn::test::RunTool(wyn::test::ServiceProgram("wbiosrvc"),
                                            {"install-sensor", "--virtual", "--count", "1"});
    QVERIFY2(install.exitCode == 0, install.output.c_str());
    {
      // The root is made only by the installation, which registers the service demand-start: a
      // framework call that finds the service stopped starts it.
      wyn::platform::Registry registry(wyn::platform::kKeyRead);
      QVERIFY(registry.OpenKeyReadOnly(u"\\SYSTEM\\CurrentControlSet\\Services\\WbioSrvc"));
      QCOMPARE(registry.ReadInteger(u"Start"), 3);
    }
    service_ = wyn::test::StartService();
    QVERIFY2(service_ != 0, "the service did not start");

    // Enroll the right index finger of this user through the library, four good touches.
    wyn::TwynWinBioFingerPrint enroller;
    QVERIFY(enroller.InitializeSensors());
    for (int i = 0; i < 4; ++i) {
      wyn::test::Fingers().Touch(enroller.UnitId(), "alice right index");
    }
    bool committed = false;
    enroller.SetOnEnrollCommit(
        [&](wyn::TObject*, const WINBIO_IDENTITY&, bool) { committed = true; });
    enroller.EnrollBiometric(WINBIO_ANSI_381_POS_RH_INDEX_FINGER);
    QVERIFY(committed);
    enroller.CloseSession();
  }

  // A finger left on a sensor is one the test meant an operation to take.
  void cleanup() {
    const std::vector<std::string> untaken = wyn::test::Fingers().Lift();
    QVERIFY2(untaken.empty(), untaken.empty() ? "" : untaken.front().c_str());
  }

  void cleanupTestCase() {
    window_.reset();
    // The set-up flows leave a service started by its own command; then the first one is gone.
    wyn::test::RunTool(wyn::test::ServiceProgram("wbiosrvc"), {"stop"});
    wyn::test::StopService(service_);
  }

  void identifyOnTheSystemPool() {
    OpenWindow();

    QTest::mouseClick(Find<QPushButton>("btnNext"), Qt::LeftButton);  // System Sensor Pool
    QCOMPARE(Find<QTabWidget>("PageControl1")->currentWidget()->objectName(),
             QStringLiteral("tabSensors"));
    wyn::test::Fingers().Touch(1, "alice right index");
    QTest::mouseClick(Find<QPushButton>("btnNext"), Qt::LeftButton);  // Identify Sample

    const QString expected =
        QStringLiteral("Identified: S-1-22-1-%1 RH_INDEX_FINGER").arg(::geteuid());
    auto* status = Find<QLabel>("lblLog");
    QCOMPARE(status->text(), expected);
    QCOMPARE(status->palette().color(QPalette::WindowText), QColor(0, 128, 0));
    const QString log = Find<QPlainTextEdit>("memoLog")->toPlainText();
    QVERIFY2(log.startsWith(QStringLiteral("Using unit id: 1\nDevice instance id: ")),
             qPrintable(log));
    QVERIFY2(
        log.endsWith(QStringLiteral("Open Session\nTouch any sensor of the system pool: sensor "
                                    "1 (ROOT\\WBIOVIRTUAL\\0000)\n") +
                     expected + QStringLiteral("\nRead by sensor 1 (ROOT\\WBIOVIRTUAL\\0000)")),
        qPrintable(log));

    wyn::test::Fingers().Touch(1, "somebody else");
    QTest::mouseClick(Find<QPushButton>("btnNext"), Qt::LeftButton);
    QCOMPARE(status->text(),
             QStringLiteral("The biometric sample does not match any known identity."));
    QCOMPARE(status->palette().color(QPalette::WindowText), QColor(255, 0, 0));
  }

  // The same identification in asynchronous mode: the session opens and the result arrives on
  // the framework's thread and reach the widgets through the UI thread.
  void identifyAsynchronouslyOnTheSystemPool() {
    OpenWindow();
    Find<QCheckBox>("chkAsynchronous")->click();
    QTest::mouseClick(Find<QPushButton>("btnNext"), Qt::LeftButton);  // System Sensor Pool
    QTRY_VERIFY2(Log().endsWith(QStringLiteral("Open Session")), qPrintable(Log()));
    QTest::mouseClick(Find<QPushButton>("btnNext"), Qt::LeftButton);  // Identify Sample
    wyn::test::Fingers().Touch(1, "alice right index");
    auto* status = Find<QLabel>("lblLog");
    QTRY_COMPARE(status->text(),
                 QStringLiteral("Identified: S-1-22-1-%1 RH_INDEX_FINGER").arg(::geteuid()));
    QCOMPARE(status->palette().color(QPalette::WindowText), QColor(0, 128, 0));
  }

  // A raw capture from the virtual sensor: the bitmap file in the temporary folder, its size as
  // logged, and the picture on the Start page.
  void captureRawSampleFromTheSensor() {
    OpenWindow();
    wyn::test::Fingers().Touch(1, "alice right index");
    Find<QRadioButton>("optCaptureSample")->click();
    QTest::mouseClick(Find<QPushButton>("btnNext"), Qt::LeftButton);

    const QRegularExpression logged(
        QStringLiteral("Sample captured: Width --> (\\d+) Height --> (\\d+) PixelDepth --> 8\n"
                       "Sample saved to .*fingerprint.bmp$"));
    const QRegularExpressionMatch match = logged.match(Log());
    QVERIFY2(match.hasMatch(), qPrintable(Log()));
    const QSize size(match.captured(1).toInt(), match.captured(2).toInt());
    QVERIFY(!size.isEmpty());
    const QImage image(QString::fromStdString((root_->Path() / "fingerprint.bmp").string()));
    QCOMPARE(image.size(), size);
    QCOMPARE(image.format(), QImage::Format_Indexed8);
    QCOMPARE(Find<QLabel>("imgFingerprint")->pixmap().size(),
             size.scaled(89, 65, Qt::KeepAspectRatio));
    QCOMPARE(CurrentPage(), QStringLiteral("tabStart"));
  }

  // Create Storage: stop, registration (the framework call after the stop starts the service
  // again, as Windows does), start, stop, start, three waits, exit code 0; the restarted service
  // lists the pool's database.
  void createStorageOnAPrivatePool() {
    QVERIFY(!DatabaseListed());
    OpenWindow();
    QVERIFY(ShowPrivatePoolSensor());
    QVERIFY(Find<QRadioButton>("optCreateStorage")->isEnabled());
    QVERIFY(Find<QRadioButton>("optCreateStorage")->isChecked());
    QVERIFY(!Find<QRadioButton>("optOpenStorage")->isEnabled());
    QTest::mouseClick(Find<QPushButton>("btnNext"), Qt::LeftButton);

    QCOMPARE(exitCodes_, std::vector<int>{0});
    QCOMPARE(commands_, (std::vector<std::string>{"stop", "start", "stop", "start"}));
    QCOMPARE(waits_, (std::vector<std::uint32_t>{3000, 3000, 3000}));
    const QStringList log = LogLines();
    const QString unit = QStringLiteral(" 1");
    // The system pool's database, which the service named at its first start.
    const qsizetype listed =
        log.indexOf(QRegularExpression(QStringLiteral("DatabaseId 1: \\{.*\\}")));
    QVERIFY2(listed >= 0, qPrintable(log.join('\n')));
    const QString systemDatabase = log.at(listed).mid(14);
    const QStringList expectedTail = {QStringLiteral("Stop Biometric Service"),
                                      QStringLiteral("DatabaseId 1: ") + systemDatabase,
                                      QStringLiteral("AddDatabase: ") + kPoolDatabase + unit,
                                      QStringLiteral("AddUnit: ") + kPoolDatabase + unit,
                                      QStringLiteral("Start Biometric Service"),
                                      QStringLiteral("Restart Biometric Service"),
                                      QStringLiteral("Application must be restarted!!!")};
    QVERIFY2(log.size() >= expectedTail.size(), qPrintable(log.join('\n')));
    QCOMPARE(log.mid(log.size() - expectedTail.size()), expectedTail);
    QCOMPARE(log.at(log.size() - expectedTail.size() - 1),
             QStringLiteral("Using database: ") + kPoolDatabase);
    QVERIFY(wyn::test::WaitForService(true));
    QVERIFY(DatabaseListed());
    // The registration itself: the database's key and a configuration of the unit naming it.
    const std::string registry = RegistryText();
    QVERIFY2(
        registry.find(std::string("WbioSrvc\\Databases\\") + kPoolDatabase) != std::string::npos,
        registry.c_str());
    std::string bare = kPoolDatabase;
    bare = bare.substr(1, bare.size() - 2);
    QVERIFY2(registry.find("DatabaseId    REG_SZ    " + bare) != std::string::npos,
             registry.c_str());
  }

  // The program started again: Open Storage, a finger enrolled into the pool and identified.
  void openStorageEnrollsAndIdentifiesInThePool() {
    OpenWindow();
    QVERIFY(ShowPrivatePoolSensor());
    QVERIFY(!Find<QRadioButton>("optCreateStorage")->isEnabled());
    QVERIFY(Find<QRadioButton>("optOpenStorage")->isChecked());
    QVERIFY(Find<QRadioButton>("optRebuildStorage")->isEnabled());
    QTest::mouseClick(Find<QPushButton>("btnNext"), Qt::LeftButton);
    QCOMPARE(CurrentPage(), QStringLiteral("tabSensors"));
    QVERIFY2(LogLines().endsWith(QStringLiteral("Open Session")), qPrintable(Log()));
    QVERIFY(commands_.empty());

    Find<QRadioButton>("optEnroll")->click();
    QTest::mouseClick(Find<QPushButton>("btnNext"), Qt::LeftButton);
    QCOMPARE(CurrentPage(), QStringLiteral("tabEnroll"));
    Find<QRadioButton>("optLH_THUMB")->click();
    for (int i = 0; i < 4; ++i) {  // the virtual sensor's sample hint
      wyn::test::Fingers().Touch(1, "bob left thumb");
    }
    QTest::mouseClick(Find<QPushButton>("btnNext"), Qt::LeftButton);
    QVERIFY2(Log().contains(QStringLiteral("\nNew template committed.")), qPrintable(Log()));
    QCOMPARE(CurrentPage(), QStringLiteral("tabStart"));  // where a finished enrollment leads
    // The Enroll page was left as the last capture left it: the service's estimate and the
    // picture it gave the enrolling session.
    QCOMPARE(Find<QLabel>("lblEnrollPercent")->text(), QStringLiteral("Enrollment 100 % complete"));
    QVERIFY(!Find<QLabel>("imgEnrollSample")->pixmap().isNull());

    QVERIFY(ShowPrivatePoolSensor());
    QTest::mouseClick(Find<QPushButton>("btnNext"), Qt::LeftButton);  // Open Storage
    QCOMPARE(CurrentPage(), QStringLiteral("tabSensors"));
    Find<QRadioButton>("optIdentify")->click();
    wyn::test::Fingers().Touch(1, "bob left thumb");
    QTest::mouseClick(Find<QPushButton>("btnNext"), Qt::LeftButton);
    auto* status = Find<QLabel>("lblLog");
    QVERIFY2(status->text().startsWith(QStringLiteral("Identified: ")) &&
                 status->text().endsWith(QStringLiteral(" LH_THUMB")),
             qPrintable(status->text()));
    QCOMPARE(status->palette().color(QPalette::WindowText), QColor(0, 128, 0));
    QVERIFY(exitCodes_.empty());
  }

  // Rebuild Storage: the registration is removed (its templates with it) and added again; the
  // program ends as after a creation, and the pool opens again, empty.
  void rebuildStorageStartsThePoolAfresh() {
    OpenWindow();
    QVERIFY(ShowPrivatePoolSensor());
    Find<QRadioButton>("optRebuildStorage")->click();
    QTest::mouseClick(Find<QPushButton>("btnNext"), Qt::LeftButton);

    QCOMPARE(exitCodes_, std::vector<int>{0});
    QCOMPARE(commands_, (std::vector<std::string>{"stop", "start", "stop", "start"}));
    const QStringList log = LogLines();
    const qsizetype removed = log.indexOf(QStringLiteral("RemoveDatabase: ") + kPoolDatabase);
    const qsizetype added = log.indexOf(QStringLiteral("AddDatabase: ") + kPoolDatabase + " 1");
    QVERIFY2(removed >= 0 && added > removed, qPrintable(Log()));
    QCOMPARE(log.at(added + 1), QStringLiteral("AddUnit: ") + kPoolDatabase + " 1");
    QVERIFY2(!Log().contains(QStringLiteral("Error: ")), qPrintable(Log()));
    QVERIFY(wyn::test::WaitForService(true));
    QVERIFY(DatabaseListed());

    OpenWindow();
    QVERIFY(ShowPrivatePoolSensor());
    QTest::mouseClick(Find<QPushButton>("btnNext"), Qt::LeftButton);  // Open Storage
    QCOMPARE(CurrentPage(), QStringLiteral("tabSensors"));
    wyn::test::Fingers().Touch(1, "bob left thumb");
    QTest::mouseClick(Find<QPushButton>("btnNext"), Qt::LeftButton);  // Identify Sample
    QCOMPARE(Find<QLabel>("lblLog")->text(),
             QStringLiteral("The biometric sample does not match any known identity."));
  }

  // Create Storage while the service cannot start again after the stop (its run folder is
  // unusable): the registration's framework calls fail, the failure is logged and shown, the
  // program keeps running, and the registry is exactly as it was.
  void createStorageWhenTheServiceCannotStart() {
    const std::filesystem::path run = root_->Path() / "run";
    const std::filesystem::path away = root_->Path() / "run.away";
    {
      // Another pool, so that Create Storage is offered again.
      std::ofstream ini(root_->Path() / "wynFingerPrint.ini");
      ini << "[STORAGE]\nDatabaseId=" << kOtherPoolDatabase << "\n";
    }
    const std::string before = RegistryText();
    OpenWindow();
    breakRunFolderOnStop_ = true;
    QVERIFY(ShowPrivatePoolSensor());
    QVERIFY(Find<QRadioButton>("optCreateStorage")->isChecked());
    QTest::mouseClick(Find<QPushButton>("btnNext"), Qt::LeftButton);
    breakRunFolderOnStop_ = false;

    QVERIFY(exitCodes_.empty());
    QCOMPARE(commands_, (std::vector<std::string>{"stop", "start"}));
    const QStringList log = LogLines();
    const QString failed = QStringLiteral(
                               "Error: The private pool's registration did not complete: "
                               "database %1 not registered, no unit added.")
                               .arg(kOtherPoolDatabase);
    QVERIFY2(log.contains(failed), qPrintable(Log()));
    // The framework's failure, then its code with what to do about it.
    QVERIFY2(log.at(log.size() - 2).startsWith(QStringLiteral("Error: ")) &&
                 log.at(log.size() - 2).endsWith("]"),
             qPrintable(Log()));
    QVERIFY2(log.last().startsWith(QStringLiteral("Error code 0x")), qPrintable(Log()));
    QVERIFY(log.filter(QStringLiteral("Application must be restarted")).isEmpty());
    QCOMPARE(Find<QLabel>("lblLog")->palette().color(QPalette::WindowText), QColor(255, 0, 0));
    QCOMPARE(RegistryText(), before);

    // The machine put back as it was, for whatever runs next.
    std::filesystem::remove(run);
    std::filesystem::rename(away, run);
    std::filesystem::remove(root_->Path() / "wynFingerPrint.ini");
    QCOMPARE(wyn::test::RunTool(wyn::test::ServiceProgram("wbiosrvc"), {"start"}).exitCode, 0);
  }

 private:
  static constexpr auto kPoolDatabase = "{3478E3EF-0A0E-40C5-9179-F95144C47CE1}";
  static constexpr auto kOtherPoolDatabase = "{6F1C2B3A-5D4E-4F60-8A7B-9C0D1E2F3A4B}";

  // The whole machine registry as the registry tool prints it.
  static std::string RegistryText() {
    const auto query =
        wyn::test::RunTool(wyn::test::ServiceProgram("wbioreg"), {"query", "HKLM", "/s"});
    return query.exitCode == 0 ? query.output : "query failed: " + query.output;
  }

  // A new window, as a new start of the program: the service commands are those of the
  // service's own program, recorded; waits and the program's end are recorded, not carried out.
  void OpenWindow() {
    window_.reset();
    commands_.clear();
    waits_.clear();
    exitCodes_.clear();
    wyn::demo::TFormServices services;
    services.ShowErrorBox = [](const std::u16string& text) {
      qFatal("error box: %s", wyn::platform::ToUtf8(text).c_str());
    };
    services.Sleep = [this](std::uint32_t ms) { waits_.push_back(ms); };
    services.Halt = [this](int code) { exitCodes_.push_back(code); };
    services.TempFolder = [this] { return wyn::platform::FromUtf8(root_->Path().string()); };
    services.ExecutablePath = [this] {
      return wyn::platform::FromUtf8((root_->Path() / "wynFingerPrint").string());
    };
    services.RunProgram = [this](std::u16string_view commandLine,
                                 const std::function<void()>& pump) {
      const std::string line = wyn::platform::ToUtf8(std::u16string(commandLine));
      const std::string verb = line.substr(line.rfind(' ') + 1);
      commands_.push_back(verb);
      const auto result = wyn::platform::RunCommand(
          wyn::platform::FromUtf8(wyn::test::ServiceProgram("wbiosrvc") + " " + verb), pump);
      if (breakRunFolderOnStop_ && verb == "stop") {
        // A file where the service keeps its socket and pid: no start can succeed.
        std::filesystem::rename(root_->Path() / "run", root_->Path() / "run.away");
        std::ofstream(root_->Path() / "run") << "not a folder\n";
      }
      return result;
    };
    window_ = std::make_unique<TFRMFingerPrintView>(std::move(services));
    window_->show();
    QVERIFY(QTest::qWaitForWindowExposed(window_.get()));
  }

  bool ShowPrivatePoolSensor() {
    Find<QRadioButton>("optPrivateSensorPool")->click();
    QTest::mouseClick(Find<QPushButton>("btnNext"), Qt::LeftButton);
    return CurrentPage() == QStringLiteral("tabPrivatePoolSensor");
  }

  QString CurrentPage() { return Find<QTabWidget>("PageControl1")->currentWidget()->objectName(); }
  QString Log() { return Find<QPlainTextEdit>("memoLog")->toPlainText(); }
  QStringList LogLines() { return Log().split('\n'); }

  static bool DatabaseListed() {
    WINBIO_STORAGE_SCHEMA* databases = nullptr;
    SIZE_T count = 0;
    if (wyn::WinBioDLL()->EnumDatabases(WINBIO_TYPE_FINGERPRINT, &databases, &count) != S_OK) {
      return false;
    }
    bool listed = false;
    for (SIZE_T i = 0; i < count; ++i) {
      listed = listed ||
               wyn::platform::ToUtf8(wyn::GUIDToText(databases[i].DatabaseId)) == kPoolDatabase;
    }
    wyn::WinBioDLL()->Free(databases);
    return listed;
  }

  std::vector<std::string> commands_;
  std::vector<std::uint32_t> waits_;
  std::vector<int> exitCodes_;
  bool breakRunFolderOnStop_ = false;

  template <typename T>
  T* Find(const char* name) {
    T* widget = window_->findChild<T*>(QString::fromLatin1(name));
    if (widget == nullptr) {
      qFatal("no control %s", name);
    }
    return widget;
  }

  std::unique_ptr<wyn::test::TempRootWithStore> root_;
  pid_t service_ = 0;
  std::unique_ptr<TFRMFingerPrintView> window_;
};

QTEST_MAIN(ViewServiceTest)
#include "view_service_test.moc"
