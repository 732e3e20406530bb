#pragma once
// The application's quit protocol. terminate() asks the application delegate
// (NibLoader::applicationDelegate) through its invokable
// `int applicationShouldTerminate()`: TerminateNow quits at once,
// TerminateCancel stays, TerminateLater waits for
// replyToApplicationShouldTerminate. Before quitting the delegate's
// `void applicationWillTerminate()` runs. A delegate without these methods
// quits at once.
#include <QObject>

namespace platform::Application {

enum TerminateReply { TerminateCancel = 0, TerminateNow = 1, TerminateLater = 2 };

// Starts a quit (from the Quit command, the last window closing or the
// session ending).
void terminate(QObject* sender = nullptr);
// The answer to a pending TerminateLater: true quits, false stays.
void replyToApplicationShouldTerminate(bool shouldTerminate);
// True between a TerminateLater answer and its reply.
bool isTerminationPending();

} // namespace platform::Application
