#pragma once
// The real program against a sample service: a copy of the build's program
// tree (bin/Pelorin copied, the libraries and resources linked) whose
// Info.plist names the service as the photo service's host, with a key and a
// secret it accepts. The copy runs bin/Pelorin with its real interface
// resources, in the test's own home. Settings for the run can be written
// before it starts.
#include <QProcess>
#include <QString>
#include <QTemporaryDir>
#include <QVariantMap>

namespace testsupport {

class SampleProgram {
public:
    // The program tree beside the test executable (build/bin/..).
    SampleProgram();

    // Makes the copy for a service host ("http://127.0.0.1:PORT"); false
    // when it cannot.
    bool make(const QString& hostname, const QString& apiKey, const QString& sharedSecret);
    // bin/Pelorin of the copy.
    QString program() const;

    // Writes these values into the program's settings (the user's values,
    // as the program itself would store them).
    static bool writeSettings(const QVariantMap& values);
    // The settings a test run usually wants: no welcome window.
    static QVariantMap quietStart();
    // Forgets the search window's state of the last run (its term, which
    // the next start would search again).
    static bool forgetWindowState();

private:
    QString buildTree_;
    QTemporaryDir dir_;
};

} // namespace testsupport
