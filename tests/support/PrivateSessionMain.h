// The main() of an end-to-end test that drives the real program: the test
// and every program it starts get an X display and a session bus of their own
// (the program's single instance and the accessibility bus live there), so
// nothing reaches the developer's desktop and parallel tests never meet.
#pragma once

#include <QApplication>
#include <QTest>

#include "support/PrivateBus.h"
#include "support/PrivateDisplay.h"

#define PELORIN_TEST_MAIN_ON_PRIVATE_SESSION(TestObject)  \
    int main(int argc, char** argv)                        \
    {                                                      \
        PrivateDisplay display;                            \
        PrivateBus bus;                                    \
        if (!bus.start())                                  \
            qWarning("no private session bus");            \
        QApplication app(argc, argv);                      \
        TestObject test;                                   \
        QTEST_SET_MAIN_SOURCE_PATH                         \
        return QTest::qExec(&test, argc, argv);            \
    }
