// Screens: the list with the primary first, and display ids found through
// the kernel's DRM connectors (a fake sysfs tree here).
#include "appkit/Screen.h"

#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QTemporaryDir>
#include <QTest>

using namespace platform;

// Checks the screen list against QGuiApplication and looks up display ids by output name. The
// lookup takes the sysfs root as an argument, so it can be pointed at a temporary directory. That
// directory belongs to the test object, is filled on the first lookup row and then serves the
// later ones.
class TestScreen : public QObject {
    Q_OBJECT
    QTemporaryDir sysfs_;

    // A failed QVERIFY here leaves only this helper; the caller carries on, with the failure
    // recorded.
    void addConnector(const QString& folder, const QByteArray& id)
    {
        const QString path = sysfs_.filePath(QStringLiteral("class/drm/") + folder);
        QVERIFY(QDir().mkpath(path));
        // Only a null array skips the id file; an empty but non-null one would create an empty
        // file.
        if (id.isNull())
            return;
        QFile file(path + QStringLiteral("/connector_id"));
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(id);
    }

private Q_SLOTS:
    void screensUnderTheDisplay()
    {
        const QList<Screen> screens = Screen::screens();
        QVERIFY(!screens.isEmpty());
        QCOMPARE(screens.first().qscreen(), QGuiApplication::primaryScreen());
        QCOMPARE(screens.size(), QGuiApplication::screens().size());
        const Screen main = Screen::mainScreen();
        QVERIFY(main.isValid());
        QVERIFY(!main.frame().isEmpty());
        // Equal rectangles pass as well, so a screen with nothing reserved is fine.
        QVERIFY(main.frame().contains(main.visibleFrame()));
        QVERIFY(main.backingScaleFactor() > 0);
        // Xvfb's output has no DRM connector: the id is 0, but it is there.
        const QVariantMap description = main.deviceDescription();
        // Needed before the comparison: a missing key would also read as 0 and match a display id
        // of 0.
        QVERIFY(description.contains(QStringLiteral("NSScreenNumber")));
        QCOMPARE(description.value(QStringLiteral("NSScreenNumber")).toUInt(), main.displayID());
        QVERIFY(!Screen().isValid());
        QCOMPARE(Screen().displayID(), 0u);
    }

    void displayIDForOutputName_data()
    {
        QTest::addColumn<QString>("output");
        QTest::addColumn<uint>("id");
        // The tree has no HDMI-1, only card0-HDMI-A-1, whose id is 77.
        QTest::newRow("HDMI is HDMI-A") << "HDMI-1" << 77u;
        QTest::newRow("DRM's own name") << "HDMI-A-1" << 77u;
        QTest::newRow("DisplayPort") << "DP-1" << 95u;
        QTest::newRow("second DisplayPort") << "DP-2" << 101u;
        // The folder card0-eDP-1 also ends in "DP-1", so matching the tail alone could confuse 86
        // with 95.
        QTest::newRow("embedded") << "eDP-1" << 86u;
        QTest::newRow("VGA on another card") << "VGA-1" << 40u;
        QTest::newRow("DVI-I") << "DVI-I-1" << 52u;
        QTest::newRow("without dash") << "HDMI1" << 77u;
        QTest::newRow("no such connector") << "DP-3" << 0u;
        QTest::newRow("connector without id file") << "DVI-D-1" << 0u;
        // The id file exists but holds "none", which is no number.
        QTest::newRow("unreadable id") << "LVDS-1" << 0u;
        QTest::newRow("empty") << "" << 0u;
        // Followed from class/drm, this would lead to the real folder with id 95; the expected 0
        // shows that an output name is not used as a path.
        QTest::newRow("path") << "../drm/card0-DP-1" << 0u;
    }

    void displayIDForOutputName()
    {
        // Runs before every row but builds the tree once, so any row can also be run alone.
        if (!QFile::exists(sysfs_.filePath(QStringLiteral("class/drm")))) {
            addConnector(QStringLiteral("card0-HDMI-A-1"), "77\n");
            addConnector(QStringLiteral("card0-DP-1"), "95\n");
            addConnector(QStringLiteral("card0-DP-2"), "101\n");
            addConnector(QStringLiteral("card0-eDP-1"), "86\n");
            addConnector(QStringLiteral("card1-VGA-1"), "40\n");
            addConnector(QStringLiteral("card0-DVI-I-1"), "52\n");
            addConnector(QStringLiteral("card0-DVI-D-1"), QByteArray());
            addConnector(QStringLiteral("card0-LVDS-1"), "none\n");
            // A card's own folder, with no connector in its name, which the lookup has to pass
            // over.
            addConnector(QStringLiteral("card0"), QByteArray());
        }
        QFETCH(QString, output);
        QFETCH(uint, id);
        QCOMPARE(Screen::displayIDForOutputName(output, sysfs_.path()), quint32(id));
    }

    void missingSysfs()
    {
        // This root never exists, whether or not the lookup rows have built their tree.
        QCOMPARE(Screen::displayIDForOutputName(QStringLiteral("HDMI-1"), sysfs_.filePath(QStringLiteral("none"))), 0u);
    }
};

QTEST_MAIN(TestScreen)
#include "tst_screen.moc"
