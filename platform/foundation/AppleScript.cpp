/*
 * Runs a script by starting a separate osascript process for each call and turns its output or its
 * error text into a result. executeAndReturnError blocks through the whole exchange: start, write
 * the source, wait, then read both outputs. Every failure goes through setError and returns
 * nothing, so the caller tells the cases apart by the error number. The time limit is the only
 * state shared between scripts.
 */
#include "foundation/AppleScript.h"

#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>

#include <atomic>

namespace platform {

namespace {
// Atomic, because scripts run on worker threads while another thread may set the limit. It is read
// when the wait begins, so a change does not affect a script already being waited for.
std::atomic<int> gTimeout { 5 * 60 * 1000 };

void setError(QVariantMap* info, const QString& message, int number, const QString& brief = QString())
{
    if (!info)
        return;
    // Clearing first keeps entries from an earlier run out of a reused map.
    info->clear();
    info->insert(AppleScriptErrorKey::Message, message);
    info->insert(AppleScriptErrorKey::Number, number);
    info->insert(AppleScriptErrorKey::BriefMessage, brief.isEmpty() ? message : brief);
}
} // namespace

AppleScript::AppleScript(const QString& source)
    : source_(source)
{
}

QString AppleScript::runnerPath()
{
    // Searched anew on each run, so a runner installed meanwhile is found without a restart.
    return QStandardPaths::findExecutable(QStringLiteral("osascript"));
}

void AppleScript::setTimeoutMilliseconds(int milliseconds)
{
    gTimeout = milliseconds;
}

std::optional<AppleEventDescriptor> AppleScript::executeAndReturnError(QVariantMap* errorInfo)
{
    const QString runner = runnerPath();
    if (runner.isEmpty()) {
        setError(errorInfo, QStringLiteral("AppleScript is not available on this system: no AppleScript runner "
                                           "(osascript) is installed."),
                 AppleScriptError::RunnerNotInstalled, QStringLiteral("AppleScript is not available."));
        return std::nullopt;
    }

    // "-" makes the runner read the program from standard input.
    QProcess process;
    process.start(runner, { QStringLiteral("-l"), QStringLiteral("AppleScript"), QStringLiteral("-") });
    if (!process.waitForStarted(30000)) {
        setError(errorInfo, QStringLiteral("The AppleScript runner could not be started: %1").arg(process.errorString()),
                 AppleScriptError::RunnerFailed);
        return std::nullopt;
    }
    process.write(source_.toUtf8());
    // The runner reads until end of input; without closing the channel it would wait for more
    // source until the time limit. Data still buffered is written before the channel closes.
    process.closeWriteChannel();
    if (!process.waitForFinished(gTimeout.load())) {
        process.kill();
        // Waits for the killed process to end, so that it is not still running when the QProcess
        // is destroyed.
        process.waitForFinished();
        setError(errorInfo, QStringLiteral("The script did not finish in time and was stopped."), AppleScriptError::TimedOut);
        return std::nullopt;
    }
    const QString out = QString::fromUtf8(process.readAllStandardOutput());
    const QString err = QString::fromUtf8(process.readAllStandardError()).trimmed();
    // Checked before the exit code, which means something only after a normal exit.
    if (process.exitStatus() != QProcess::NormalExit) {
        setError(errorInfo, QStringLiteral("The AppleScript runner ended abnormally."), AppleScriptError::RunnerFailed);
        return std::nullopt;
    }
    if (process.exitCode() != 0) {
        // The runner's form: "<range>: execution error: <message> (<number>)".
        static const QRegularExpression form(QStringLiteral(
            "^(?:\\d+:\\d+:\\s*)?(?:(?:execution|syntax) error:\\s*)?(.*?)\\s*\\((-?\\d+)\\)\\s*$"),
            QRegularExpression::DotMatchesEverythingOption);
        // The number is tied to the end of the text, so brackets within the message stay in it:
        // "5:9: execution error: No item (3) here. (-1728)" gives "No item (3) here." and -1728.
        // Text in another form is passed on whole under RunnerFailed.
        const auto m = form.match(err);
        if (m.hasMatch())
            setError(errorInfo, m.captured(1), m.captured(2).toInt());
        else
            setError(errorInfo, err.isEmpty() ? QStringLiteral("The script failed.") : err, AppleScriptError::RunnerFailed);
        return std::nullopt;
    }
    // The runner ends its result with one line break.
    QString text = out;
    // Only one is cut, and nothing else is trimmed, so line breaks belonging to the result
    // survive: "a\n\n" becomes "a\n".
    if (text.endsWith(u'\n'))
        text.chop(1);
    return AppleEventDescriptor(text);
}

} // namespace platform
