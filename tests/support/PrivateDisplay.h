#pragma once
// A display of the test's own: starts an Xvfb server for this process and
// points DISPLAY at it, so that GUI tests that depend on which window is
// active, on the keyboard focus or on the real pointer cannot disturb, or be
// disturbed by, GUI tests that run at the same time on the shared display.
// Made before the QApplication; when Xvfb cannot be started the test keeps
// the display it was given. The server ends with the test process, also when
// the test crashes or is killed (by CTest's timeout, for instance), so no
// server outlives its test or holds its output open. Xvfb picks a display
// number that is free (-displayfd), so parallel tests cannot collide.
#include <sys/types.h>

class PrivateDisplay {
public:
    PrivateDisplay();
    ~PrivateDisplay();
    PrivateDisplay(const PrivateDisplay&) = delete;
    PrivateDisplay& operator=(const PrivateDisplay&) = delete;

    bool isPrivate() const { return server_ > 0; }
    // The Xvfb process, or -1.
    pid_t serverProcess() const { return server_; }

private:
    pid_t server_ = -1;
};

// QTEST_MAIN for a test that wants a display of its own.
#define PRIVATE_DISPLAY_TEST_MAIN(TestObject)     \
    int main(int argc, char** argv)               \
    {                                             \
        PrivateDisplay display;                   \
        QApplication app(argc, argv);             \
        app.setAttribute(Qt::AA_Use96Dpi, true);  \
        TestObject test;                          \
        QTEST_SET_MAIN_SOURCE_PATH                \
        return QTest::qExec(&test, argc, argv);   \
    }
