#pragma once
// The class of the application's main window: a QMainWindow whose animated
// frame changes (its zoom) last 0.05 s, or 1 s while Shift is held down, so
// that the change can be watched slowly.
#include <QMainWindow>
#include <QPointer>
#include <QRect>

#include "framework/MorvantisExport.h"

class QPropertyAnimation;

class MORVANTIS_EXPORT MVMainWindow : public QMainWindow {
    Q_OBJECT
public:
    explicit MVMainWindow(QWidget* parent = nullptr, Qt::WindowFlags flags = {});
    ~MVMainWindow() override;

    // The duration in seconds of an animated change to newFrame: 1.0 when
    // the Shift key is down in the event being handled, else 0.05.
    virtual double animationResizeTime(const QRect& newFrame) const;

    // Moves and resizes the window (frame in screen coordinates, window
    // decorations excluded); with animate the change runs over
    // animationResizeTime(frame). display repaints the window at once.
    void setFrame(const QRect& frame, bool display, bool animate);

    // True while an animated frame change runs.
    bool isAnimatingFrame() const;

public Q_SLOTS:
    // Toggles between the window's own frame and the largest frame that fits
    // the screen's visible area, animated.
    void zoom();

Q_SIGNALS:
    // An animated frame change has ended.
    void frameAnimationFinished();

private:
    QPointer<QPropertyAnimation> animation_;
    QRect userFrame_;
    bool zoomed_ = false;
};

// Registers Morvantis' widget classes (MVMainWindow) with the interface
// resource loader, so that .ui files can name them. Safe to call more than
// once.
MORVANTIS_EXPORT void MVRegisterNibClasses();
