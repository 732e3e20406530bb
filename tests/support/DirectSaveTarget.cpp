/*
 * Runs a drop target as a child process and drags onto it with xdotool. start() launches the
 * target and waits for its READY line; dragFrom() then plays the moves in one process and releases
 * the button from another, once the moves are over and the target has printed that it accepts. The
 * target's exit is what dragFrom() waits for.
 */
#include "support/DirectSaveTarget.h"

#include <QCoreApplication>
#include <QDir>
#include <QTest>

namespace testsupport {

DirectSaveTarget::DirectSaveTarget(const QRect& area, const QString& uriTemplate)
    : area_(area)
    , uriTemplate_(uriTemplate)
{
}

DirectSaveTarget::~DirectSaveTarget()
{
    if (target_.state() != QProcess::NotRunning) {
        target_.kill();
        target_.waitForFinished();
    }
}

QString DirectSaveTarget::program()
{
    return QDir(QCoreApplication::applicationDirPath()).filePath(QStringLiteral("xds-target"));
}

bool DirectSaveTarget::start(int timeoutMs)
{
    target_.start(program(), {QString::number(area_.x()), QString::number(area_.y()), QString::number(area_.width()),
                              QString::number(area_.height()), uriTemplate_});
    if (!target_.waitForStarted()) {
        error_ = target_.errorString();
        return false;
    }
    // An exit of the process also ends the wait, so a failed start does not use up the whole
    // timeout. readLine() takes the READY line out of the stream before dragFrom() collects the
    // output.
    if (!QTest::qWaitFor([&] { return target_.canReadLine() || target_.state() != QProcess::Running; }, timeoutMs)
        || !target_.readLine().startsWith("READY")) {
        error_ = QString::fromLocal8Bit(target_.readAllStandardError());
        return false;
    }
    return true;
}

bool DirectSaveTarget::dragFrom(const QPoint& start, int timeoutMs)
{
    // The drag runs its own event loop in the source meanwhile, so the
    // release is started from the signals, not from here.
    QProcess pointer;
    QProcess release;
    auto releaseWhenReady = [&] {
        output_ += target_.readAllStandardOutput();
        // Either condition can come true last, so both signals call this: if the target accepts
        // while xdotool is still in its last pause, the release waits for finished. A non-empty
        // program name marks the release as already started.
        if (release.program().isEmpty() && pointer.state() == QProcess::NotRunning && output_.contains("STATUS accept"))
            release.start(QStringLiteral("xdotool"), {QStringLiteral("mouseup"), QStringLiteral("1")});
    };
    const auto c1 = QObject::connect(&target_, &QProcess::readyReadStandardOutput, &target_, releaseWhenReady);
    const auto c2 = QObject::connect(&pointer, &QProcess::finished, &pointer, releaseWhenReady);
    const auto at = [](int x, int y) {
        return QStringList{QStringLiteral("mousemove"), QString::number(x), QString::number(y)};
    };
    const QPoint middle = area_.center();
    QStringList moves = at(start.x(), start.y());
    moves << "sleep" << "0.3" << "mousedown" << "1" << "sleep" << "0.3";
    moves << at(start.x() + 20, start.y() + 10) << "sleep" << "0.2";
    // From (300, 200) to the area (900, 100, 200, 200), whose centre is (999, 199), the pointer
    // passes (320, 210), (649, 199), (999, 199) and (1009, 209).
    moves << at((start.x() + middle.x()) / 2, (start.y() + middle.y()) / 2) << "sleep" << "0.2";
    moves << at(middle.x(), middle.y()) << "sleep" << "0.3" << at(middle.x() + 10, middle.y() + 10);
    pointer.start(QStringLiteral("xdotool"), moves);
    bool ended = pointer.waitForStarted()
                 && QTest::qWaitFor([&] { return target_.state() == QProcess::NotRunning; }, timeoutMs)
                 && QTest::qWaitFor([&] { return release.state() == QProcess::NotRunning; }, 10000);
    // The lambda refers to locals of this call while target_ outlives it, so it must be detached
    // before returning.
    QObject::disconnect(c1);
    QObject::disconnect(c2);
    output_ += target_.readAllStandardOutput();
    if (!ended)
        error_ = QStringLiteral("the drop target did not end: ") + QString::fromUtf8(output_);
    if (pointer.state() != QProcess::NotRunning)
        pointer.kill(), pointer.waitForFinished();
    return ended;
}

} // namespace testsupport
