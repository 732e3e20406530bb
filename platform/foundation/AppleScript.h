#pragma once
// AppleScript: a script's source compiled and run by the system's
// AppleScript runner (osascript on PATH) where one is installed. The source
// goes to the runner on its standard input, never on a command line. Where
// no runner is installed, running answers error information that says so.
// Running waits for the script to end: call it from a worker thread.
#include <QString>
#include <QVariantMap>
#include <optional>

namespace platform {

namespace AppleScriptErrorKey {
inline const QString Message = QStringLiteral("NSAppleScriptErrorMessage");            // QString
inline const QString Number = QStringLiteral("NSAppleScriptErrorNumber");              // int
inline const QString BriefMessage = QStringLiteral("NSAppleScriptErrorBriefMessage");  // QString
inline const QString AppName = QStringLiteral("NSAppleScriptErrorAppName");            // QString
} // namespace AppleScriptErrorKey

// The error numbers of the runner itself.
namespace AppleScriptError {
constexpr int RunnerNotInstalled = -1762;   // no AppleScript component can be opened
constexpr int RunnerFailed = -1750;         // the runner could not be run, or ended abnormally
constexpr int TimedOut = -1712;             // the script did not end in time
} // namespace AppleScriptError

// A script's result.
class AppleEventDescriptor {
public:
    AppleEventDescriptor() = default;
    explicit AppleEventDescriptor(const QString& text) : text_(text) {}
    // The result as text (a null QString for a result without text).
    QString stringValue() const { return text_; }
private:
    QString text_;
};

class AppleScript {
public:
    explicit AppleScript(const QString& source);   // initWithSource
    QString source() const { return source_; }

    // Compiles and runs the script. Answers its result, or nothing with
    // errorInfo (when given) set: AppleScriptErrorKey::Message, ::Number and
    // ::BriefMessage.
    std::optional<AppleEventDescriptor> executeAndReturnError(QVariantMap* errorInfo);

    // The runner used: osascript found on PATH, or a null QString.
    static QString runnerPath();
    // How long a script may run before it is stopped (default 5 minutes).
    static void setTimeoutMilliseconds(int milliseconds);

private:
    QString source_;
};

} // namespace platform
