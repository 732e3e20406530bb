#pragma once
// Building and running a libFuzzer target: each fuzz test keeps its target in
// a CMake project of its own (so that the main build keeps its compiler),
// configures it with the system's clang, builds it and runs it over a corpus.
#include <QDebug>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

namespace fuzztarget {

// The clang that has libFuzzer, or empty when it is not installed.
inline QString clang()
{
    return QStandardPaths::findExecutable(QStringLiteral("clang++-14"));
}

// Runs a program to its end; true when it exited with 0 (its output is shown
// otherwise).
inline bool run(const QString& program, const QStringList& arguments, const QString& directory = {})
{
    QProcess process;
    process.setProcessChannelMode(QProcess::MergedChannels);
    if (!directory.isEmpty())
        process.setWorkingDirectory(directory);
    process.start(program, arguments);
    if (!process.waitForFinished(-1))
        return false;
    const QByteArray output = process.readAll();
    if (process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0) {
        qWarning().noquote() << program << arguments.join(QLatin1Char(' ')) << "\n" << output.right(8000);
        return false;
    }
    return true;
}

// Configures and builds the project in project into build with clang.
inline bool build(const QString& cmake, const QString& project, const QString& build, const QString& prefixPath)
{
    return run(cmake, {QStringLiteral("-S"), project, QStringLiteral("-B"), build, QStringLiteral("-DCMAKE_BUILD_TYPE=Debug"),
                       QStringLiteral("-DCMAKE_CXX_COMPILER=") + clang(), QStringLiteral("-DCMAKE_PREFIX_PATH=") + prefixPath,
                       QStringLiteral("-DPELORIN_SOURCE_DIR=") + qEnvironmentVariable("PELORIN_SOURCE_DIR")})
        && run(cmake, {QStringLiteral("--build"), build, QStringLiteral("-j4")});
}

// A fresh corpus for one run: numbered files in a temporary folder.
class Corpus {
public:
    bool isValid() const { return folder_.isValid(); }
    QString path() const { return folder_.path(); }
    int size() const { return count_; }
    bool add(const QByteArray& bytes)
    {
        QFile out(folder_.filePath(QString::number(count_++)));
        return out.open(QIODevice::WriteOnly) && out.write(bytes) == bytes.size();
    }

private:
    QTemporaryDir folder_;
    int count_ = 0;
};

} // namespace fuzztarget
