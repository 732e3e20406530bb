#pragma once
// The real program, bin/Pelorin, driven the way a person drives it: started
// as a process of its own (the build's, or another tree's such as a
// SampleProgram's), its windows found and typed into with xdotool on the
// test's X display.
//
//   ProgramUnderTest pelorin;                  // or (sampleProgram.program())
//   QVERIFY(pelorin.start());
//   const QString window = pelorin.waitForWindow("^Pelorin$");
//   QVERIFY(pelorin.key(window, "ctrl+q"));
//   QVERIFY(pelorin.waitForExit());
//
// The program inherits the test's environment (its own HOME and XDG
// folders, DISPLAY, DBUS_SESSION_BUS_ADDRESS). Main thread only.
#include <QProcess>
#include <QProcessEnvironment>
#include <QRect>
#include <QString>
#include <QStringList>
#include <QVariantMap>
#include <memory>

namespace testsupport {
class SampleProgram;
}

class ProgramUnderTest {
public:
    // The build's program (bin/Pelorin beside the test executable) unless
    // another is named.
    explicit ProgramUnderTest(const QString& program = buildProgram());
    ~ProgramUnderTest();
    ProgramUnderTest(const ProgramUnderTest&) = delete;
    ProgramUnderTest& operator=(const ProgramUnderTest&) = delete;

    static QString buildProgram();

    // Runs the program from a tree of its own (a SampleProgram) whose
    // Info.plist names another photo service: the values under
    // "PLFlickrAPIHost", "PLFlickrAPIKey" and "PLFlickrSharedSecret". False
    // when the tree cannot be made.
    bool useInfoValues(const QVariantMap& values);
    QString program() const { return program_; }

    void setEnvironment(const QProcessEnvironment& environment) { environment_ = environment; }
    // Starts the program; false when it cannot be started.
    bool start(const QStringList& arguments = {});
    QProcess& process() { return *process_; }
    qint64 processId() const;
    bool isRunning() const;

    // The first visible window of the process whose title matches the
    // regular expression (xdotool's --name), waiting up to timeoutMs; an empty
    // string when none appears (the program's standard error is logged).
    QString waitForWindow(const QString& nameRegex, int timeoutMs = 60000);
    // Every visible window of the process whose title matches, now.
    QStringList windows(const QString& nameRegex) const;
    // Focuses the window and sends keys ("ctrl+q", "Return") or types text
    // (as real key events, to the focused window).
    bool key(const QString& window, const QString& keys);
    bool type(const QString& window, const QString& text);
    bool focus(const QString& window);
    // The window's title, or a null string.
    static QString windowName(const QString& window);
    // The window that has the keyboard focus now.
    static QString activeWindow();
    // Geometry of a window, frame excluded: x, y, width, height.
    static QRect windowGeometry(const QString& window);

    // Waits for the program to end by itself; true when it ended with
    // status 0 through a normal exit.
    bool waitForExit(int timeoutMs = 60000);
    // Everything the program wrote to standard error so far.
    QByteArray standardError();

    // Runs xdotool with arguments; false when it fails. Its trimmed output
    // goes to output.
    static bool xdotool(const QStringList& arguments, QString* output = nullptr, int timeoutMs = 60000);

private:
    QString program_;
    std::unique_ptr<testsupport::SampleProgram> tree_;
    std::unique_ptr<QProcess> process_;
    QProcessEnvironment environment_ = QProcessEnvironment::systemEnvironment();
    QByteArray standardError_;
};
