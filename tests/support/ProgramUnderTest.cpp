/*
 * Runs a program as a child process and works its windows from outside through the xdotool
 * command. Window ids travel as the text xdotool prints: waitForWindow() yields one, and key(),
 * type(), focus() and the window queries take it back as an argument. useInfoValues() has to come
 * before start(), since it only changes the path that start() launches. Until start() has made a
 * process, the window searches find nothing and waitForExit() reports failure. Error output
 * gathers in one buffer, which waitForWindow() logs when it gives up.
 */
#include "ProgramUnderTest.h"
#include "SampleProgram.h"

#include <QCoreApplication>
#include <QDebug>
#include <QDeadlineTimer>
#include <QVariantMap>
#include <QRect>
#include <QThread>

ProgramUnderTest::ProgramUnderTest(const QString& program) : program_(program) {}

ProgramUnderTest::~ProgramUnderTest()
{
    // The wait matters when the program runs from a copied tree: process_ and then tree_ are
    // destroyed after this body, and the tree's temporary folder should not go while the program
    // still uses it.
    if (process_ && process_->state() != QProcess::NotRunning) {
        process_->kill();
        process_->waitForFinished(10000);
    }
}

QString ProgramUnderTest::buildProgram()
{
    return QCoreApplication::applicationDirPath() + QStringLiteral("/Pelorin");
}

bool ProgramUnderTest::useInfoValues(const QVariantMap& values)
{
    // The tree stays a member because its folder lives only as long as the object does. program_
    // is changed only once the copy is complete.
    tree_ = std::make_unique<testsupport::SampleProgram>();
    if (!tree_->make(values.value(QStringLiteral("PLFlickrAPIHost")).toString(),
                     values.value(QStringLiteral("PLFlickrAPIKey")).toString(),
                     values.value(QStringLiteral("PLFlickrSharedSecret")).toString()))
        return false;
    program_ = tree_->program();
    return true;
}

bool ProgramUnderTest::start(const QStringList& arguments)
{
    // A fresh QProcess for this run; a program still running in the old one is killed by its
    // destructor. The error buffer is cleared below for the same reason, so that it holds the
    // output of one run.
    process_ = std::make_unique<QProcess>();
    process_->setProcessEnvironment(environment_);
    process_->setProcessChannelMode(QProcess::SeparateChannels);
    process_->setStandardOutputFile(QProcess::nullDevice());
    standardError_.clear();
    process_->start(program_, arguments);
    if (!process_->waitForStarted(30000)) {
        qWarning().noquote() << "Cannot start" << program_ << ":" << process_->errorString();
        return false;
    }
    return true;
}

qint64 ProgramUnderTest::processId() const
{
    // 0 stands for no process, before start() as well as after the end.
    return process_ ? process_->processId() : 0;
}

bool ProgramUnderTest::isRunning() const
{
    return process_ && process_->state() == QProcess::Running;
}

bool ProgramUnderTest::xdotool(const QStringList& arguments, QString* output, int timeoutMs)
{
    QProcess process;
    process.start(QStringLiteral("xdotool"), arguments);
    // waitForFinished() also returns false when xdotool cannot be started, so a missing tool
    // counts as a failed command.
    if (!process.waitForFinished(timeoutMs) || process.exitStatus() != QProcess::NormalExit
        || process.exitCode() != 0) {
        process.kill();
        process.waitForFinished();
        return false;
    }
    // Written on success only; after a failure the caller's string is as it was.
    if (output)
        *output = QString::fromLocal8Bit(process.readAllStandardOutput()).trimmed();
    return true;
}

QStringList ProgramUnderTest::windows(const QString& nameRegex) const
{
    QString found;
    if (!process_
        // --all: xdotool's conditions are alternatives unless told otherwise.
        || !xdotool({QStringLiteral("search"), QStringLiteral("--all"), QStringLiteral("--onlyvisible"), QStringLiteral("--pid"),
                     QString::number(process_->processId()), QStringLiteral("--name"), nameRegex},
                    &found, 10000))
        return {};
    // One id per line. Skipping empty parts makes empty output an empty list, not a list with one
    // empty id.
    return found.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
}

QString ProgramUnderTest::waitForWindow(const QString& nameRegex, int timeoutMs)
{
    // The deadline is looked at between searches, and one search may take ten seconds, so a wait
    // of 1000 ms can last about 11 seconds. With a timeout of 0 no search is made.
    QDeadlineTimer deadline(timeoutMs);
    while (!deadline.hasExpired() && isRunning()) {
        const QStringList found = windows(nameRegex);
        if (!found.isEmpty())
            return found.first();
        QThread::msleep(100);
    }
    qWarning().noquote() << "No window" << nameRegex << "of" << program_
                         << (isRunning() ? QStringLiteral("(running)")
                                         : QStringLiteral("(ended with status %1)").arg(process_ ? process_->exitCode() : -1))
                         << "; its errors:" << standardError();
    return {};
}

bool ProgramUnderTest::focus(const QString& window)
{
    // Keys go to the focused window (events sent to a window directly are
    // marked as sent, and Qt ignores them); without a window manager,
    // activating fails and focusing serves.
    return xdotool({QStringLiteral("windowactivate"), QStringLiteral("--sync"), window}, nullptr, 10000)
           || xdotool({QStringLiteral("windowfocus"), QStringLiteral("--sync"), window}, nullptr, 10000);
}

bool ProgramUnderTest::key(const QString& window, const QString& keys)
{
    // The key command names no window, so it reaches whichever has the focus. When focusing fails
    // nothing is sent, or the keys would land elsewhere.
    return focus(window)
           && xdotool({QStringLiteral("key"), QStringLiteral("--clearmodifiers"), keys});
}

bool ProgramUnderTest::type(const QString& window, const QString& text)
{
    // The delay is 20 ms a keystroke: 50 characters take about a second, and some 3000 would use
    // up xdotool()'s default limit of 60 seconds.
    return focus(window)
           && xdotool({QStringLiteral("type"), QStringLiteral("--clearmodifiers"), QStringLiteral("--delay"),
                       QStringLiteral("20"), text});
}

QString ProgramUnderTest::windowName(const QString& window)
{
    QString name;
    return xdotool({QStringLiteral("getwindowname"), window}, &name, 10000) ? name : QString();
}

QString ProgramUnderTest::activeWindow()
{
    QString window;
    return xdotool({QStringLiteral("getwindowfocus")}, &window, 10000) ? window : QString();
}

QRect ProgramUnderTest::windowGeometry(const QString& window)
{
    QString shell;
    if (!xdotool({QStringLiteral("getwindowgeometry"), QStringLiteral("--shell"), window}, &shell, 10000))
        return {};
    // The shell format is NAME=value lines: X=10, Y=20, WIDTH=300 and HEIGHT=200 become QRect(10,
    // 20, 300, 200). A name that is absent, or a value that is not a number, counts as 0.
    QVariantMap values;
    const auto lines = shell.split(QLatin1Char('\n'));
    for (const QString& line : lines)
        values.insert(line.section(QLatin1Char('='), 0, 0), line.section(QLatin1Char('='), 1).toInt());
    return QRect(values.value(QStringLiteral("X")).toInt(), values.value(QStringLiteral("Y")).toInt(),
                 values.value(QStringLiteral("WIDTH")).toInt(), values.value(QStringLiteral("HEIGHT")).toInt());
}

bool ProgramUnderTest::waitForExit(int timeoutMs)
{
    if (!process_)
        return false;
    // waitForFinished() returns false for a process that has already ended, so the state is asked
    // first; otherwise a program that quit early would count as a timeout.
    if (process_->state() != QProcess::NotRunning && !process_->waitForFinished(timeoutMs))
        return false;
    standardError();
    return process_->exitStatus() == QProcess::NormalExit && process_->exitCode() == 0;
}

QByteArray ProgramUnderTest::standardError()
{
    // Reading empties the channel, so the new bytes are appended to those taken by earlier calls.
    if (process_)
        standardError_ += process_->readAllStandardError();
    return standardError_;
}
