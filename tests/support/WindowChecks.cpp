/*
 * Examines the widgets of a window as laid out and describes each fault in a line of text, so an
 * empty list means that none was found. Most checks walk the window's descendants, and those that
 * compare positions use rectangles in the window's own coordinates. The widgets that tabOrder()
 * returns are meant for againstVisualOrder(), and a GeometrySnapshot is compared with an earlier
 * one of the same widgets. tabOrder() moves the keyboard focus and so needs the active window; the
 * layout checks only read. A palette and a screenshot helper complete the set.
 */
#include "support/WindowChecks.h"

#include "appkit/ElidingLabel.h"

#include <QAbstractButton>
#include <algorithm>
#include <QApplication>
#include <QCheckBox>
#include <QDir>
#include <QFontMetrics>
#include <QGuiApplication>
#include <QAbstractScrollArea>
#include <QAbstractSpinBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPixmap>
#include <QScreen>
#include <QSet>
#include <QStyle>
#include <QStyleFactory>
#include <QTest>
#include <QWindow>

namespace testsupport {

namespace {

// Whether a person can see widget: shown, inside its window, not fully
// transparent.
bool seen(const QWidget* widget, const QWidget* window)
{
    // isVisibleTo() answers as if the window were shown, so the window is asked as well. The
    // visible region is empty for a widget that its parents clip away entirely, such as one
    // scrolled out of view.
    return widget->isVisibleTo(window) && window->isVisible() && !widget->visibleRegion().isEmpty();
}

QRect inWindow(const QWidget* widget)
{
    // Mapping to the top-level widget makes rectangles comparable between widgets with different
    // parents.
    return QRect(widget->mapTo(widget->window(), QPoint(0, 0)), widget->size());
}

QChar mnemonicOf(const QString& text)
{
    // A doubled ampersand is a literal one and is skipped as a pair: "Save && &Quit" gives q. The
    // bound leaves a lone ampersand at the end of the text without effect. Lower case makes
    // "&Save" and "&send" the same key, and a null character means there is none.
    for (qsizetype i = 0; i + 1 < text.size(); ++i) {
        if (text.at(i) == u'&') {
            if (text.at(i + 1) == u'&') {
                ++i;
                continue;
            }
            return text.at(i + 1).toLower();
        }
    }
    return {};
}

} // namespace

QString describeWidget(const QWidget* widget)
{
    if (!widget)
        return QStringLiteral("(none)");
    QString text;
    if (auto* label = qobject_cast<const QLabel*>(widget))
        text = label->text();
    else if (auto* button = qobject_cast<const QAbstractButton*>(widget))
        text = button->text();
    QString description = QString::fromLatin1(widget->metaObject()->className()) + u' ' + widget->objectName();
    if (!text.isEmpty())
        description += QStringLiteral(" \"%1\"").arg(text.left(60));
    return description;
}

QStringList cutTexts(QWidget* window)
{
    QStringList faults;
    for (QLabel* label : window->findChildren<QLabel*>()) {
        // findChildren() also descends into dialogs that are children of the window; comparing
        // window() keeps their labels out.
        if (!seen(label, window) || label->text().isEmpty() || label->window() != window)
            continue;
        if (label->textFormat() == Qt::RichText || (label->textFormat() == Qt::AutoText && Qt::mightBeRichText(label->text())))
            continue;   // rich text lays itself out in a document
        const QRect area = label->contentsRect();
        // A label that elides may be narrower than its text, so its width is no fault. What counts
        // is that the cut can be seen, that the tooltip has the whole text, and that a line fits
        // in height.
        if (auto* eliding = qobject_cast<platform::ElidingLabel*>(label)) {
            if (eliding->isElided()) {
                if (!eliding->displayedText().contains(QChar(0x2026)))
                    faults << describeWidget(label) + QStringLiteral(": cut without an ellipsis");
                // The tooltip gives the whole text ("~" in a path may stand for the home folder).
                const QString text = label->text();
                // With a home folder of /home/user, the text "~/Pictures" accepts the tooltip
                // "/home/user/Pictures"; mid(1) drops the tilde.
                const bool whole = label->toolTip() == text
                    || (text.startsWith(u'~') && label->toolTip() == QDir::homePath() + text.mid(1));
                if (!whole)
                    faults << describeWidget(label) + QStringLiteral(": elided, but its tooltip is \"%1\"").arg(label->toolTip());
            }
            if (label->fontMetrics().height() > area.height() + 1)
                faults << describeWidget(label) + QStringLiteral(": %1 high for a line of %2")
                                                      .arg(area.height()).arg(label->fontMetrics().height());
            continue;
        }
        const QFontMetrics metrics = label->fontMetrics();
        if (label->wordWrap()) {
            // Wrapped text that lacks width grows in height instead, so the height needed at the
            // present width is the only thing to test. The extra pixel here and below allows for
            // rounding.
            const int needed = label->heightForWidth(label->width());
            if (needed > label->height() + 1)
                faults << describeWidget(label) + QStringLiteral(": needs %1 high, has %2").arg(needed).arg(label->height());
            continue;
        }
        // TextShowMnemonic keeps the ampersand of a mnemonic out of the width. The contents
        // rectangle still includes the label's margin on both sides: with an area 100 wide and a
        // margin of 4, a text of 93 passes and one of 94 is reported.
        const QSize needed = metrics.size(Qt::TextShowMnemonic, label->text());
        if (needed.width() > area.width() - 2 * label->margin() + 1 || metrics.height() > area.height() + 1)
            faults << describeWidget(label) + QStringLiteral(": needs %1x%2, has %3x%4")
                                                  .arg(needed.width()).arg(metrics.height())
                                                  .arg(area.width()).arg(area.height());
    }
    for (QAbstractButton* button : window->findChildren<QAbstractButton*>()) {
        if (!seen(button, window) || button->text().isEmpty() || button->window() != window)
            continue;
        // The size hint covers the icon and the style's padding besides the text. For a hint of 80
        // a width of 79 passes and 78 is reported.
        const QSize needed = button->sizeHint();
        if (button->width() + 1 < needed.width() || button->height() + 1 < needed.height())
            faults << describeWidget(button) + QStringLiteral(": needs %1x%2, has %3x%4")
                                                   .arg(needed.width()).arg(needed.height())
                                                   .arg(button->width()).arg(button->height());
    }
    return faults;
}

QStringList overlaps(QWidget* window)
{
    QList<QWidget*> controls;
    for (QWidget* widget : window->findChildren<QWidget*>()) {
        if (widget->window() != window || !seen(widget, window))
            continue;
        // Only widgets of these kinds are compared. Plain containers are left out, since they lie
        // under their contents by design.
        const bool control = qobject_cast<QAbstractButton*>(widget) || qobject_cast<QLabel*>(widget)
            || qobject_cast<QAbstractScrollArea*>(widget) || qobject_cast<QLineEdit*>(widget)
            || qobject_cast<QComboBox*>(widget) || qobject_cast<QAbstractSpinBox*>(widget)
            || qobject_cast<QProgressBar*>(widget);
        // The parts of a compound control are the control's own business.
        QWidget* parent = widget->parentWidget();
        const bool part = qobject_cast<QComboBox*>(parent) || qobject_cast<QAbstractSpinBox*>(parent);
        if (control && !part)
            controls.append(widget);
    }
    QStringList faults;
    for (qsizetype i = 0; i < controls.size(); ++i) {
        // Starting after i takes each pair once and never a widget with itself.
        for (qsizetype j = i + 1; j < controls.size(); ++j) {
            QWidget* a = controls.at(i);
            QWidget* b = controls.at(j);
            // A control inside another, such as a button in a scroll area, necessarily covers part
            // of it.
            if (a->isAncestorOf(b) || b->isAncestorOf(a))
                continue;
            const QRect overlap = inWindow(a) & inWindow(b);
            // Both sides must exceed one pixel: neighbours that share an edge, say 1x30, are
            // accepted, while 2x2 is a fault.
            if (overlap.width() > 1 && overlap.height() > 1)
                faults << describeWidget(a) + QStringLiteral(" and ") + describeWidget(b)
                              + QStringLiteral(" overlap by %1x%2").arg(overlap.width()).arg(overlap.height());
        }
    }
    return faults;
}

QStringList offScreen(QWidget* window)
{
    QStringList faults;
    // A missing or hidden window has no place to judge and yields no fault.
    if (!window || !window->isVisible())
        return faults;
    QScreen* screen = window->screen();
    if (!screen)
        return {describeWidget(window) + QStringLiteral(": on no screen")};
    // A frame the window manager has not reported yet reads as empty: the window's own rectangle stands for it.
    const QRect frame = window->frameGeometry().isEmpty() ? window->geometry() : window->frameGeometry();
    // The available area excludes panels and docks where the platform reports them. The whole
    // frame has to lie within it, title bar included.
    const QRect available = screen->availableGeometry();
    if (!available.contains(frame))
        faults << describeWidget(window) + QStringLiteral(": frame %1,%2 %3x%4 outside %5,%6 %7x%8 of %9")
                                               .arg(frame.x()).arg(frame.y()).arg(frame.width()).arg(frame.height())
                                               .arg(available.x()).arg(available.y()).arg(available.width())
                                               .arg(available.height()).arg(screen->name());
    return faults;
}

GeometrySnapshot::GeometrySnapshot(const QList<QWidget*>& widgets)
{
    for (QWidget* widget : widgets) {
        widgets_.append(widget);
        // A null widget keeps its place with an empty rectangle, so that the two lists stay in
        // step.
        rects_.append(widget ? inWindow(widget) : QRect());
    }
}

QStringList GeometrySnapshot::changesSince(const GeometrySnapshot& earlier) const
{
    QStringList faults;
    // Widgets are matched by position alone, so both snapshots must be made from the same list in
    // the same order. Entries beyond the shorter list are not compared.
    for (qsizetype i = 0; i < widgets_.size() && i < earlier.widgets_.size(); ++i) {
        const QRect before = earlier.rects_.at(i);
        const QRect now = rects_.at(i);
        if (before != now)
            faults << describeWidget(widgets_.at(i)) + QStringLiteral(": %1,%2 %3x%4 became %5,%6 %7x%8")
                                                          .arg(before.x()).arg(before.y()).arg(before.width())
                                                          .arg(before.height()).arg(now.x()).arg(now.y())
                                                          .arg(now.width()).arg(now.height());
    }
    return faults;
}

QList<QWidget*> tabOrder(QWidget* window, int limit)
{
    QList<QWidget*> visited;
    // From the window's first focusable widget.
    QWidget* first = nullptr;
    // The focus chain is a ring through the window itself, so coming back to the window ends a
    // search that found nothing.
    for (QWidget* w = window->nextInFocusChain(); w && w != window; w = w->nextInFocusChain()) {
        if ((w->focusPolicy() & Qt::TabFocus) && w->isVisibleTo(window) && w->isEnabled() && w->window() == window) {
            first = w;
            break;
        }
    }
    if (!first)
        return visited;
    // Focus shows up in focusWidget() only while the window is active; in an inactive one the loop
    // below stops at once and the list is empty.
    first->setFocus(Qt::TabFocusReason);
    QApplication::processEvents();
    for (int i = 0; i < limit; ++i) {
        QWidget* focus = QApplication::focusWidget();
        // The round ends when the focus leaves the window or returns to a widget already listed. A
        // widget that keeps Tab for itself also ends it, as it turns up twice in a row. limit
        // bounds the rest.
        if (!focus || focus->window() != window || visited.contains(focus))
            break;
        visited.append(focus);
        QTest::keyClick(focus, Qt::Key_Tab);
        QApplication::processEvents();
    }
    // Tab goes round: the round as read from the widget that comes first
    // on the screen.
    qsizetype start = 0;
    for (qsizetype i = 1; i < visited.size(); ++i) {
        const QRect best = inWindow(visited.at(start));
        const QRect candidate = inWindow(visited.at(i));
        // Topmost wins, and among equal tops the leftmost.
        if (candidate.top() < best.top() || (candidate.top() == best.top() && candidate.left() < best.left()))
            start = i;
    }
    // Rotating keeps the order in which Tab went and changes only where the list begins: C, A, B
    // with A topmost becomes A, B, C.
    std::rotate(visited.begin(), visited.begin() + start, visited.end());
    return visited;
}

QStringList againstVisualOrder(const QList<QWidget*>& widgets)
{
    QStringList faults;
    for (qsizetype i = 1; i < widgets.size(); ++i) {
        const QRect a = inWindow(widgets.at(i - 1));
        const QRect b = inWindow(widgets.at(i));
        // Two widgets share a line when their vertical extents overlap, even if their tops differ:
        // tops 10 and 14 with bottoms 29 and 33 do, so left to right decides. Otherwise the higher
        // one must come first.
        const bool sameLine = a.top() < b.bottom() && b.top() < a.bottom();
        const bool inOrder = sameLine ? (a.left() < b.left() || (a.left() == b.left() && a.top() <= b.top()))
                                      : a.top() < b.top();
        // A widget that contains the next one (a row and its buttons) comes first.
        if (!inOrder && !a.contains(b))
            faults << QStringLiteral("Tab goes from %1 (%2,%3) to %4 (%5,%6)")
                          .arg(describeWidget(widgets.at(i - 1))).arg(a.x()).arg(a.y())
                          .arg(describeWidget(widgets.at(i))).arg(b.x()).arg(b.y());
    }
    return faults;
}

QStringList mnemonicProblems(QWidget* window)
{
    QStringList faults;
    QHash<QChar, QString> used;
    // The first widget to use a letter stays its holder, so with three users the second and the
    // third are both reported against the first.
    auto take = [&](const QWidget* widget, const QString& text) {
        const QChar m = mnemonicOf(text);
        if (m.isNull()) {
            faults << describeWidget(widget) + QStringLiteral(": no mnemonic");
            return;
        }
        if (used.contains(m))
            faults << describeWidget(widget) + QStringLiteral(": mnemonic '%1' also used by %2").arg(m).arg(used.value(m));
        else
            used.insert(m, describeWidget(widget));
    };
    for (QWidget* widget : window->findChildren<QWidget*>()) {
        if (widget->window() != window || !widget->isVisibleTo(window))
            continue;
        if (auto* button = qobject_cast<QAbstractButton*>(widget)) {
            // Disabled buttons are passed over, both as faults and as holders of a letter, so the
            // result depends on the state the window is in.
            if (!button->text().isEmpty() && button->isEnabled())
                take(button, button->text());
        } else if (auto* label = qobject_cast<QLabel*>(widget)) {
            // The mnemonic of a label moves the focus to its buddy; a label without one needs
            // none.
            if (label->buddy() && !label->text().isEmpty())
                take(label, label->text());
        }
    }
    return faults;
}

QStringList unnamedIconButtons(QWidget* window)
{
    QStringList faults;
    for (QAbstractButton* button : window->findChildren<QAbstractButton*>()) {
        // With neither text nor accessible name, assistive technology has nothing to call the
        // button by.
        if (button->isVisibleTo(window) && button->text().isEmpty() && button->accessibleName().isEmpty())
            faults << describeWidget(button) + QStringLiteral(": an icon-only button without an accessible name");
    }
    return faults;
}

QPalette darkPalette()
{
    QPalette p;
    const QColor window(0x2b, 0x2b, 0x2b), base(0x1e, 0x1e, 0x1e), text(0xe6, 0xe6, 0xe6), disabled(0x80, 0x80, 0x80);
    p.setColor(QPalette::Window, window);
    p.setColor(QPalette::WindowText, text);
    p.setColor(QPalette::Base, base);
    p.setColor(QPalette::AlternateBase, window);
    p.setColor(QPalette::ToolTipBase, QColor(0x3c, 0x3c, 0x3c));
    p.setColor(QPalette::ToolTipText, text);
    p.setColor(QPalette::PlaceholderText, disabled);
    p.setColor(QPalette::Text, text);
    p.setColor(QPalette::Button, QColor(0x35, 0x35, 0x35));
    p.setColor(QPalette::ButtonText, text);
    p.setColor(QPalette::BrightText, Qt::red);
    p.setColor(QPalette::Light, QColor(0x50, 0x50, 0x50));
    p.setColor(QPalette::Midlight, QColor(0x42, 0x42, 0x42));
    p.setColor(QPalette::Mid, QColor(0x30, 0x30, 0x30));
    p.setColor(QPalette::Dark, QColor(0x18, 0x18, 0x18));
    p.setColor(QPalette::Shadow, Qt::black);
    p.setColor(QPalette::Link, QColor(0x6c, 0xb4, 0xff));
    p.setColor(QPalette::LinkVisited, QColor(0xb4, 0x8c, 0xff));
    p.setColor(QPalette::Highlight, QColor(0x35, 0x84, 0xe4));
    p.setColor(QPalette::HighlightedText, Qt::white);
    // setColor() without a group sets all groups, the disabled one included. This loop therefore
    // has to follow the calls above, or they would overwrite the grey.
    for (QPalette::ColorRole role : {QPalette::WindowText, QPalette::Text, QPalette::ButtonText})
        p.setColor(QPalette::Disabled, role, disabled);
    return p;
}

QString saveScreenshot(QWidget* window, const QString& name)
{
    const QString folder = qEnvironmentVariable("PELORIN_SCREENSHOT_DIR");
    // Screenshots are taken only when the variable names a folder; otherwise the call costs
    // nothing and returns a null string, so a test can make it unconditionally.
    if (folder.isEmpty() || !window || !window->isVisible())
        return QString();
    // Lets pending layout and paint events run first, so that the picture shows the current state.
    QApplication::processEvents();
    QRect area = window->frameGeometry();
    // The dialogs of the window (its sheets) are windows of their own above it.
    for (QWidget* top : QApplication::topLevelWidgets())
        if (top != window && top->isVisible() && top->parentWidget() && top->parentWidget()->window() == window)
            area |= top->frameGeometry();
    QScreen* screen = window->screen();
    if (!screen)
        return QString();
    area &= screen->geometry();
    // Window 0 means the whole screen, so anything lying over the area is in the picture too. The
    // offsets count from the screen's corner: an area at 2000,100 on a screen that begins at
    // 1920,0 is grabbed from 80,100.
    const QPixmap shot = screen->grabWindow(0, area.x() - screen->geometry().x(), area.y() - screen->geometry().y(),
                                            area.width(), area.height());
    QDir().mkpath(folder);
    const QString path = QDir(folder).filePath(name + QStringLiteral(".png"));
    // The path is returned only if the file was written.
    return shot.save(path) ? path : QString();
}

} // namespace testsupport
