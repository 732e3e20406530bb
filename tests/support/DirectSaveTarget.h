#pragma once
// A folder of a file manager that takes drops through the direct-save
// protocol, in a process of its own (xds-target, built beside the tests),
// and a drag onto it with the real pointer (xdotool):
//
//   DirectSaveTarget folder(QRect(900, 100, 200, 200), "file://" + path + "/%n");
//   QVERIFY2(folder.start(), qPrintable(folder.errorString()));
//   QVERIFY(folder.dragFrom(QPoint(300, 200)));
//   QVERIFY(folder.output().contains("RESULT S"));
//
// The drag presses the left button at the start, moves a little (past the
// drag threshold), then onto the target's middle, and releases only once
// the target has answered that it takes the drop, however busy the machine.
// X11 only. Main thread; the caller's event loop runs while it waits.
#include <QByteArray>
#include <QPoint>
#include <QProcess>
#include <QRect>
#include <QString>

namespace testsupport {

class DirectSaveTarget {
public:
    // uriTemplate: what the target writes back ("%n" is the suggested name).
    DirectSaveTarget(const QRect& area, const QString& uriTemplate);
    ~DirectSaveTarget();

    // Maps the target's window; false (errorString says why) when it does not show.
    bool start(int timeoutMs = 10000);
    // Drags from start (screen coordinates) onto the target and waits until
    // the target has seen the drop and ended; false when it does not end.
    bool dragFrom(const QPoint& start, int timeoutMs = 60000);

    // What the target printed: "TYPES ...", "NAME ...", "URI ...", "RESULT S|F|E|none".
    QByteArray output() const { return output_; }
    int exitCode() const { return target_.exitCode(); }
    QString errorString() const { return error_; }

    static QString program();

private:
    QRect area_;
    QString uriTemplate_;
    QProcess target_;
    QByteArray output_;
    QString error_;
};

} // namespace testsupport
