#pragma once
// Waiting for an alert: the visible alert whose message is the given text,
// once it shows, or null when none shows within the time given.
#include "appkit/Alert.h"

#include <QString>
#include <QTest>

namespace testsupport {

inline platform::Alert* waitForAlert(const QString& message, int timeoutMs = 5000)
{
    platform::Alert* found = nullptr;
    (void)QTest::qWaitFor([&] {
        for (platform::Alert* a : platform::Alert::visibleAlerts())
            if (a->messageText() == message)
                found = a;
        return found != nullptr;
    }, timeoutMs);
    return found;
}

} // namespace testsupport
