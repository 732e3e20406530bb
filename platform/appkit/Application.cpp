/*
 * Runs the quit sequence: asks the delegate, waits if it wants time, tells it that the end has
 * come, then quits the event loop. Two flags shared by the functions hold where the sequence
 * stands, and both ways to a quit, terminate and the later reply, meet in quitNow.
 */
#include "appkit/Application.h"

#include "appkit/NibLoader.h"

#include <QCoreApplication>
#include <QMetaMethod>

namespace platform::Application {

namespace {

bool terminationPending = false;
bool terminating = false;

void quitNow()
{
    if (terminating)
        return;
    // Set before the delegate runs, so a terminate called from within applicationWillTerminate
    // returns at once.
    terminating = true;
    if (QObject* delegate = NibLoader::applicationDelegate()) {
        const int index = delegate->metaObject()->indexOfMethod("applicationWillTerminate()");
        if (index >= 0)
            delegate->metaObject()->method(index).invoke(delegate, Qt::DirectConnection);
    }
    QCoreApplication::quit();
}

} // namespace

void terminate(QObject*)
{
    if (terminating || terminationPending)
        return;
    int reply = TerminateNow;
    if (QObject* delegate = NibLoader::applicationDelegate()) {
        const QMetaObject* mo = delegate->metaObject();
        const int index = mo->indexOfMethod("applicationShouldTerminate()");
        // A delegate whose method returns something other than int is not asked, and reply keeps
        // TerminateNow.
        if (index >= 0 && mo->method(index).returnMetaType().id() == QMetaType::Int)
            mo->method(index).invoke(delegate, Qt::DirectConnection, Q_RETURN_ARG(int, reply));
    }
    if (reply == TerminateNow)
        quitNow();
    else if (reply == TerminateLater)
        terminationPending = true;
}

void replyToApplicationShouldTerminate(bool shouldTerminate)
{
    if (!terminationPending)
        return;
    terminationPending = false;
    if (shouldTerminate)
        quitNow();
}

bool isTerminationPending()
{
    return terminationPending;
}

} // namespace platform::Application
