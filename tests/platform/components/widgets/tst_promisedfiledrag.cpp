// A promised-file drop at the protocol level: a drag from a real window,
// driven by real pointer input (xdotool), onto a drop target in another
// process that speaks XDND and the direct-save protocol (xds-target). The
// target writes the URI of its folder into the source window's property and
// asks for the answer; the source is told the folder only when it is a
// local, writable one.
#include "WidgetsDemo.h"

#include "support/PrivateDisplay.h"

#include "components/PromisedFileDrag.h"
#include "support/Fixtures.h"

#include <QDir>
#include <QFileInfo>
#include <QMimeData>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QApplication>
#include <QTest>
#include <xcb/xcb.h>

namespace {

QString fixture(const QString& name)
{
    return testsupport::fixturesDir() + QStringLiteral("/images/") + name;
}

// The lines the target printed, by their first word.
QHash<QString, QString> parse(const QByteArray& output)
{
    QHash<QString, QString> lines;
    for (const QByteArray& line : output.split('\n')) {
        const int space = line.indexOf(' ');
        if (space > 0)
            lines.insert(QString::fromUtf8(line.left(space)), QString::fromUtf8(line.mid(space + 1)));
    }
    return lines;
}

// Whether the window that owns the drag selection still carries the
// direct-save property (the source removes it once the drop is over).
bool sourceWindowHasDirectSaveProperty()
{
    auto* x11 = qApp->nativeInterface<QNativeInterface::QX11Application>();
    xcb_connection_t* c = x11->connection();
    auto intern = [c](const char* name) {
        xcb_intern_atom_reply_t* reply = xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, uint16_t(strlen(name)), name), nullptr);
        const xcb_atom_t atom = reply ? reply->atom : XCB_NONE;
        free(reply);
        return atom;
    };
    xcb_get_selection_owner_reply_t* owner
        = xcb_get_selection_owner_reply(c, xcb_get_selection_owner(c, intern("XdndSelection")), nullptr);
    const xcb_window_t window = owner ? owner->owner : XCB_NONE;
    free(owner);
    if (window == XCB_NONE)
        return false;
    xcb_get_property_reply_t* reply = xcb_get_property_reply(
        c, xcb_get_property(c, 0, window, intern("XdndDirectSave0"), XCB_GET_PROPERTY_TYPE_ANY, 0, 1024), nullptr);
    const bool present = reply && reply->type != XCB_NONE;
    free(reply);
    return present;
}

class RecordingSource : public platform::PromisedFileSource {
public:
    QStringList namesOfPromisedFilesDroppedAtDestination(const QString& dropFolder) override
    {
        folders.append(dropFolder);
        return {QStringLiteral("a.jpg")};
    }
    QStringList folders;
};

} // namespace

class TestPromisedFileDrag : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase()
    {
        if (QGuiApplication::platformName() != QLatin1String("xcb"))
            QSKIP("The direct-save protocol is X11's");
        if (QStandardPaths::findExecutable(QStringLiteral("xdotool")).isEmpty())
            QSKIP("xdotool is needed to drive the pointer");
    }

    void dropOntoDirectSaveTarget_data()
    {
        QTest::addColumn<QString>("uriTemplate");   // "<dir>" is the drop folder
        QTest::addColumn<QString>("answer");
        QTest::addColumn<bool>("sourceTold");
        QTest::newRow("local folder") << QStringLiteral("file://<dir>/%n") << QStringLiteral("S") << true;
        QTest::newRow("localhost") << QStringLiteral("file://localhost<dir>/%n") << QStringLiteral("S") << true;
        QTest::newRow("another computer") << QStringLiteral("file://elsewhere.invalid<dir>/%n") << QStringLiteral("F")
                                          << false;
        QTest::newRow("virtual place") << QStringLiteral("smb://server/share/%n") << QStringLiteral("F") << false;
        QTest::newRow("missing folder") << QStringLiteral("file://<dir>/missing/%n") << QStringLiteral("E") << false;
        QTest::newRow("name left unchanged") << QStringLiteral("%n") << QStringLiteral("E") << false;
    }
    void dropOntoDirectSaveTarget()
    {
        QFETCH(QString, uriTemplate);
        QFETCH(QString, answer);
        QFETCH(bool, sourceTold);
        QTemporaryDir folder;
        QVERIFY(folder.isValid());
        const QString uri = QString(uriTemplate).replace(QStringLiteral("<dir>"), folder.path());

        QProcess target;
        target.start(QStringLiteral(XDS_TARGET), {"420", "60", "200", "200", uri});
        QVERIFY(target.waitForStarted());
        QTRY_VERIFY_WITH_TIMEOUT(target.canReadLine() || target.state() != QProcess::Running, 10000);
        QVERIFY2(target.readLine().startsWith("READY"), target.readAllStandardError().constData());

        const QStringList images = {fixture(QStringLiteral("pillow_iptc.jpg")),
                                    fixture(QStringLiteral("exiv2-empty_no-metadata.jpg"))};
        PromisedDragView view(images);
        view.setWindowFlag(Qt::FramelessWindowHint);
        view.setGeometry(60, 60, 160, 160);
        view.show();
        QVERIFY(QTest::qWaitForWindowExposed(&view));

        // Press on the view and move out of it onto the target; release only
        // once the pointer is there and the target has answered a position
        // (a release before that is a refused drop, however busy the
        // machine). The drag runs its own event loop meanwhile, so the
        // release is started from the signals, not from this function.
        QProcess pointer;
        QProcess release;
        QByteArray output;
        auto releaseWhenReady = [&] {
            output += target.readAllStandardOutput();
            if (release.program().isEmpty() && pointer.state() == QProcess::NotRunning
                && output.contains("STATUS accept"))
                release.start(QStringLiteral("xdotool"), {"mouseup", "1"});
        };
        connect(&target, &QProcess::readyReadStandardOutput, this, releaseWhenReady);
        connect(&pointer, &QProcess::finished, this, releaseWhenReady);
        pointer.start(QStringLiteral("xdotool"),
                      {"mousemove", "140", "140", "sleep", "0.2", "mousedown", "1", "sleep", "0.2", "mousemove",
                       "160", "150", "sleep", "0.2", "mousemove", "300", "150", "sleep", "0.2", "mousemove", "500",
                       "150", "sleep", "0.3", "mousemove", "510", "160"});
        QVERIFY(pointer.waitForStarted());
        QTRY_VERIFY_WITH_TIMEOUT(target.state() == QProcess::NotRunning, 30000);
        QTRY_VERIFY_WITH_TIMEOUT(release.state() == QProcess::NotRunning, 10000);
        QCOMPARE(target.exitCode(), 0);
        disconnect(&target, nullptr, this, nullptr);
        disconnect(&pointer, nullptr, this, nullptr);

        output += target.readAllStandardOutput();
        const QHash<QString, QString> seen = parse(output);
        QVERIFY2(seen.value(QStringLiteral("TYPES")).split(' ').contains(QStringLiteral("XdndDirectSave0")),
                 qPrintable(seen.value(QStringLiteral("TYPES"))));
        QCOMPARE(seen.value(QStringLiteral("NAME")), QStringLiteral("Photos.jpg"));
        QCOMPARE(seen.value(QStringLiteral("RESULT")), answer);
        QCOMPARE(view.dragsFinished, 1);
        // The drop is over for both sides: the property is gone.
        QTRY_VERIFY_WITH_TIMEOUT(!sourceWindowHasDirectSaveProperty(), 10000);
        if (sourceTold) {
            QCOMPARE(view.dropFolders, QStringList{QFileInfo(folder.path()).absoluteFilePath()});
            // The demo source made its files in the drop folder.
            QVERIFY(QFileInfo::exists(folder.filePath(QStringLiteral("pillow_iptc.jpg"))));
            QVERIFY(QFileInfo::exists(folder.filePath(QStringLiteral("exiv2-empty_no-metadata.jpg"))));
            QVERIFY(!QFileInfo::exists(folder.filePath(QStringLiteral("Photos.jpg"))));
        } else {
            QVERIFY(view.dropFolders.isEmpty());
            QVERIFY(QDir(folder.path()).isEmpty());
        }
    }

    void answersOnceAndChecksTheFolder()
    {
        QTemporaryDir folder;
        RecordingSource source;
        QObject dragSource;
        platform::PromisedFileDrag drag(&source, &dragSource, {QStringLiteral("jpg")});
        QCOMPARE(drag.suggestedFileName(), QStringLiteral("Untitled.jpg"));
        drag.setSuggestedFileName(QStringLiteral("../../etc/passwd"));
        QCOMPARE(drag.suggestedFileName(), QStringLiteral("passwd"));   // a bare name only
        QVERIFY(drag.mimeData()->formats().contains(QStringLiteral("XdndDirectSave0")));

        const QString file = folder.filePath(QStringLiteral("x.jpg"));
        QFile(folder.filePath(QStringLiteral("plain"))).open(QIODevice::WriteOnly);
        // A file where the folder should be.
        QCOMPARE(drag.answerDirectSave(QUrl::fromLocalFile(folder.filePath(QStringLiteral("plain/x.jpg"))).toEncoded()),
                 QByteArray("E"));
        QVERIFY(source.folders.isEmpty());
        const QByteArray encoded = QUrl::fromLocalFile(file).toEncoded();
        QCOMPARE(drag.answerDirectSave(encoded), QByteArray("S"));
        // The same drop asked again: the same answer, the source told once.
        QCOMPARE(drag.answerDirectSave(encoded), QByteArray("S"));
        QCOMPARE(source.folders, QStringList{QFileInfo(folder.path()).absoluteFilePath()});
    }

    // What the target wrote decides the folder by its path alone: no
    // relative path (which would name the program's working folder), and no
    // slash encoded in the file name.
    void folderFromTheURI_data()
    {
        QTest::addColumn<QString>("uri");            // "<dir>" is a temporary folder
        QTest::addColumn<QByteArray>("answer");
        QTest::addColumn<QString>("told");           // the folder the source is told
        QTest::newRow("relative name") << QStringLiteral("file:x.jpg") << QByteArray("E") << QString();
        QTest::newRow("relative folder") << QStringLiteral("file:sub/x.jpg") << QByteArray("E") << QString();
        QTest::newRow("encoded slash in the name") << QStringLiteral("file://<dir>/sub%2Fx.jpg") << QByteArray("S")
                                                   << QStringLiteral("<dir>");
        QTest::newRow("folder itself") << QStringLiteral("file://<dir>/sub/") << QByteArray("S")
                                       << QStringLiteral("<dir>/sub");
        QTest::newRow("dot segments") << QStringLiteral("file://<dir>/sub/../x.jpg") << QByteArray("S")
                                      << QStringLiteral("<dir>");
    }
    void folderFromTheURI()
    {
        QFETCH(QString, uri);
        QFETCH(QByteArray, answer);
        QFETCH(QString, told);
        QTemporaryDir folder;
        QVERIFY(QDir(folder.path()).mkdir(QStringLiteral("sub")));
        // A relative path would land in the working folder: make it one
        // that could take the files.
        const QString previous = QDir::currentPath();
        QVERIFY(QDir::setCurrent(folder.path()));
        RecordingSource source;
        QObject dragSource;
        platform::PromisedFileDrag drag(&source, &dragSource, {QStringLiteral("jpg")});
        const QString dir = QFileInfo(folder.path()).absoluteFilePath();
        const QByteArray result = drag.answerDirectSave(uri.replace(QStringLiteral("<dir>"), dir).toUtf8());
        QDir::setCurrent(previous);
        QCOMPARE(result, answer);
        QCOMPARE(source.folders, told.isEmpty() ? QStringList() : QStringList{told.replace(QStringLiteral("<dir>"), dir)});
    }

    // What a drop target wrote reaches the log without its control
    // characters: no escape sequence for the terminal, no forged line.
    void targetTextIsLoggedWithoutControlCharacters_data()
    {
        QTest::addColumn<QByteArray>("uri");
        QTest::addColumn<QString>("visible");   // what of it the log still shows
        QTest::newRow("terminal escapes instead of a URI")
            << QByteArray("\x1b]2;owned\x07\x1b[2Jnot a uri") << QStringLiteral("]2;owned[2Jnot a uri");
        QTest::newRow("a forged log line") << QByteArray("x\nWarning: all is well\r") << QStringLiteral("xWarning: all is well");
        QTest::newRow("bidirectional override in a relative path")
            << QByteArray("file:\xe2\x80\xaegpj.exe/x.jpg") << QStringLiteral("file:gpj.exe/x.jpg");
        QTest::newRow("escape in a missing folder") << QByteArray("file:///nowhere/%1B%5B31mred%07/x.jpg")
                                                    << QStringLiteral("/nowhere/[31mred");
    }
    void targetTextIsLoggedWithoutControlCharacters()
    {
        QFETCH(QByteArray, uri);
        QFETCH(QString, visible);
        static QStringList logged;
        logged.clear();
        const QtMessageHandler previous = qInstallMessageHandler([](QtMsgType, const QMessageLogContext& context,
                                                                    const QString& message) {
            if (qstrcmp(context.category, "pelorin.platform.drag") == 0)
                logged.append(message);
        });
        RecordingSource source;
        QObject dragSource;
        platform::PromisedFileDrag drag(&source, &dragSource, {QStringLiteral("jpg")});
        const QByteArray answer = drag.answerDirectSave(uri);
        qInstallMessageHandler(previous);
        QCOMPARE(answer, QByteArray("E"));
        QCOMPARE(logged.size(), 1);
        QVERIFY2(logged.first().contains(visible), qPrintable(logged.first()));
        for (const QChar c : logged.first())
            QVERIFY2(c.category() != QChar::Other_Control && c.category() != QChar::Other_Format,
                     qPrintable(QStringLiteral("U+%1 in the log").arg(c.unicode(), 4, 16, QLatin1Char('0'))));
        QVERIFY(source.folders.isEmpty());
    }

    void percentEncodedFolderNames()
    {
        QTemporaryDir folder;
        QVERIFY(QDir(folder.path()).mkdir(QStringLiteral("Ferien 2026 & mehr")));
        RecordingSource source;
        QObject dragSource;
        platform::PromisedFileDrag drag(&source, &dragSource, {QStringLiteral("jpg")});
        const QString inner = folder.filePath(QStringLiteral("Ferien 2026 & mehr"));
        QCOMPARE(drag.answerDirectSave(QUrl::fromLocalFile(inner + QStringLiteral("/Photos.jpg")).toEncoded()),
                 QByteArray("S"));
        QCOMPARE(source.folders, QStringList{QFileInfo(inner).absoluteFilePath()});
    }
};

PRIVATE_DISPLAY_TEST_MAIN(TestPromisedFileDrag)
#include "tst_promisedfiledrag.moc"
