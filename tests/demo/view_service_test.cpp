// The window on the real biometric service: a virtual sensor, a finger enrolled through the
// library, then System Sensor Pool -> Identify clicked through the widgets with a virtual touch.
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTabWidget>
#include <QtTest>
#include <memory>

#include "FFingerPrintView.h"
#include "service_harness.h"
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
    service_ = wyn::test::StartService();
    QVERIFY2(service_ != 0, "the service did not start");

    // Enroll the right index finger of this user through the library, four good touches.
    wyn::TwynWinBioFingerPrint enroller;
    QVERIFY(enroller.InitializeSensors());
    for (int i = 0; i < 4; ++i) {
      QCOMPARE(wyn::test::Touch(enroller.UnitId(), "alice right index"), S_OK);
    }
    bool committed = false;
    enroller.SetOnEnrollCommit(
        [&](wyn::TObject*, const WINBIO_IDENTITY&, bool) { committed = true; });
    enroller.EnrollBiometric(WINBIO_ANSI_381_POS_RH_INDEX_FINGER);
    QVERIFY(committed);
    enroller.CloseSession();
  }

  void cleanupTestCase() {
    window_.reset();
    wyn::test::StopService(service_);
  }

  void identifyOnTheSystemPool() {
    wyn::demo::TFormServices services;
    services.ShowErrorBox = [](const std::u16string& text) {
      qFatal("error box: %s", wyn::platform::ToUtf8(text).c_str());
    };
    services.Sleep = [](std::uint32_t) {};
    services.Halt = [](int) {};
    window_ = std::make_unique<TFRMFingerPrintView>(std::move(services));
    window_->show();
    QVERIFY(QTest::qWaitForWindowExposed(window_.get()));

    QTest::mouseClick(Find<QPushButton>("btnNext"), Qt::LeftButton);  // System Sensor Pool
    QCOMPARE(Find<QTabWidget>("PageControl1")->currentWidget()->objectName(),
             QStringLiteral("tabSensors"));
    QCOMPARE(wyn::test::Touch(1, "alice right index"), S_OK);
    QTest::mouseClick(Find<QPushButton>("btnNext"), Qt::LeftButton);  // Identify Sample

    const QString expected =
        QStringLiteral("Identified: S-1-22-1-%1 RH_INDEX_FINGER").arg(::geteuid());
    auto* status = Find<QLabel>("lblLog");
    QCOMPARE(status->text(), expected);
    QCOMPARE(status->palette().color(QPalette::WindowText), QColor(0, 128, 0));
    const QString log = Find<QPlainTextEdit>("memoLog")->toPlainText();
    QVERIFY2(log.startsWith(QStringLiteral("Using unit id: 1\nDevice instance id: ")),
             qPrintable(log));
    QVERIFY2(log.endsWith(QStringLiteral("Open Session\n") + expected), qPrintable(log));

    QCOMPARE(wyn::test::Touch(1, "somebody else"), S_OK);
    QTest::mouseClick(Find<QPushButton>("btnNext"), Qt::LeftButton);
    QCOMPARE(status->text(),
             QStringLiteral("The biometric sample does not match any known identity."));
    QCOMPARE(status->palette().color(QPalette::WindowText), QColor(255, 0, 0));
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
  pid_t service_ = 0;
  std::unique_ptr<TFRMFingerPrintView> window_;
};

QTEST_MAIN(ViewServiceTest)
#include "view_service_test.moc"
