#pragma once
// Checks on real windows, as a person would look at them: labels and buttons cut
// without an ellipsis and a tooltip, windows that lie partly off their
// screen, widgets that move when they should not, the Tab order against the
// visual order, mnemonics that are missing or collide, and screenshots.
// Each check answers what is wrong, one line per fault (empty: all is well),
// so that a test can print it.
#include <QHash>
#include <QList>
#include <QPalette>
#include <QPointer>
#include <QRect>
#include <QString>
#include <QStringList>
#include <QWidget>

namespace testsupport {

// A widget's name for messages: class, object name and text.
QString describeWidget(const QWidget* widget);

// Visible one-line labels of window (its own children) whose text does not
// fit, unless it shows elided with "…" and the full text is its tooltip;
// word-wrapped labels whose lines do not fit their height; buttons with a
// text squeezed below the size their style needs to show it.
QStringList cutTexts(QWidget* window);

// Controls of window (buttons, labels, fields, lists, bars) that lie over
// one another.
QStringList overlaps(QWidget* window);

// window (its frame) inside the available area of the screen it is on.
QStringList offScreen(QWidget* window);

// The geometries of widgets, in window coordinates, at one moment.
class GeometrySnapshot {
public:
    GeometrySnapshot() = default;
    explicit GeometrySnapshot(const QList<QWidget*>& widgets);
    // What moved or changed size since this snapshot.
    QStringList changesSince(const GeometrySnapshot& earlier) const;

private:
    QList<QPointer<QWidget>> widgets_;
    QList<QRect> rects_;
};

// The widgets that Tab visits in window, as the real keyboard does (key
// presses sent to the focus widget), once round, from the one that comes
// first on the screen. The window must be active.
QList<QWidget*> tabOrder(QWidget* window, int limit = 200);
// Where a list of widgets runs against the reading order: top to bottom,
// and left to right within one line (widgets whose vertical extents overlap).
QStringList againstVisualOrder(const QList<QWidget*>& widgets);

// Visible buttons and check boxes with a text and labels with a buddy that
// have no mnemonic, and mnemonics that two of them share.
QStringList mnemonicProblems(QWidget* window);

// Visible icon-only buttons without an accessible name.
QStringList unnamedIconButtons(QWidget* window);

// A dark palette (Fusion's colours for a dark desktop theme).
QPalette darkPalette();

// Saves what the screen shows of window and the windows above it (its
// dialogs) as <folder>/<name>.png when PELORIN_SCREENSHOT_DIR names a
// folder; does nothing otherwise. Answers the file's path or an empty string.
QString saveScreenshot(QWidget* window, const QString& name);

} // namespace testsupport
