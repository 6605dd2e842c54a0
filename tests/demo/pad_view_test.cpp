// The virtual-sensor pad, offscreen: every message it shows (a refusal with its command line, a
// touch taken on a unit that cannot match the finger, a tool that cannot run) leaves the unit
// field, the spin arrows and the finger field their usable size, and the window never shrinks
// below what its layout needs, not even when it is asked to.
#include <QComboBox>
#include <QLabel>
#include <QLayout>
#include <QPushButton>
#include <QSpinBox>
#include <QtTest>

#include "pad_window.h"

using wyn::demo::TFRMSensorPad;

namespace {

struct TPadCase {
  const char* what;
  TFRMSensorPad::TPadRun run;
};

}  // namespace

class PadViewTest : public QObject {
  Q_OBJECT

 private slots:
  void everyMessageKeepsTheFieldsAndTheWindowUsable() {
    const TPadCase cases[] = {
        {"nothing waited: the refusal with its command line", {true, 5, u""}},
        {"taken on a unit that cannot match the finger",
         {true, 0,
          u"unit 1 took the touch\nunit 1 cannot match this finger: its template was made on "
          u"another kind of sensor (unit 2 matches it), and prints of one kind do not match on "
          u"another (touch unit 2)"}},
        {"the tool cannot run", {false, 0, u""}},
        {"not allowed", {true, 4, u""}},
        {"an unknown exit code", {true, 139, u""}},
        {"a short message after the long ones", {true, 0, u"unit 3 took the touch"}},
    };
    std::u16string sent;
    std::size_t next = 0;
    TFRMSensorPad pad([&](const std::u16string& aCommandLine) {
      sent = aCommandLine;
      return cases[next].run;
    });
    pad.show();
    QVERIFY(QTest::qWaitForWindowExposed(&pad));
    auto* unit = pad.findChild<QSpinBox*>(QStringLiteral("spnUnit"));
    auto* finger = pad.findChild<QComboBox*>(QStringLiteral("cboFinger"));
    auto* touch = pad.findChild<QPushButton*>(QStringLiteral("btnTouch"));
    auto* result = pad.findChild<QLabel*>(QStringLiteral("lblResult"));
    QVERIFY(unit && finger && touch && result);
    // The longest finger text there is and a unit number as wide as the field takes.
    finger->setEditText(QString(256, QLatin1Char('x')));
    unit->setValue(2147483647);

    for (next = 0; next < std::size(cases); ++next) {
      const TPadCase& c = cases[next];
      touch->click();
      QVERIFY2(!sent.empty(), c.what);
      // The size a person may try to squeeze it to: the pad's old fixed size.
      pad.resize(392, 121);
      QCoreApplication::processEvents();

      const QString why = QString::fromLatin1(c.what) + QStringLiteral(": ") + result->text();
      const QByteArray whyText = why.toUtf8();
      QVERIFY2(!result->text().isEmpty(), whyText.constData());
      QVERIFY2(unit->height() >= unit->sizeHint().height(), whyText.constData());
      QVERIFY2(unit->width() >= unit->minimumSizeHint().width(), whyText.constData());
      QVERIFY2(finger->height() >= finger->sizeHint().height(), whyText.constData());
      QVERIFY2(finger->width() >= finger->minimumSizeHint().width(), whyText.constData());
      QVERIFY2(touch->height() >= touch->sizeHint().height(), whyText.constData());
      // The whole message is shown: the label has the height its text needs at its width.
      QVERIFY2(result->height() >= result->heightForWidth(result->width()), whyText.constData());
      // And the window holds its layout.
      QVERIFY2(pad.width() >= pad.layout()->minimumSize().width(), whyText.constData());
      QVERIFY2(pad.height() >= pad.layout()->minimumSize().height(), whyText.constData());
      QVERIFY2(pad.height() >= pad.layout()->totalHeightForWidth(pad.width()) ||
                   !pad.layout()->hasHeightForWidth(),
               whyText.constData());
    }
  }
};

QTEST_MAIN(PadViewTest)
#include "pad_view_test.moc"
