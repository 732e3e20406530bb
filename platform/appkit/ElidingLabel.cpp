/*
 * Paints one line of text, cut to the width with an ellipsis, and offers the full text as the
 * tooltip while it is cut. displayedText() does the measuring; paintEvent() and isElided() both
 * rely on it, so the tooltip and the drawn text agree. Changes of text, mode, size, font or style
 * end in updateToolTip().
 */
#include "appkit/ElidingLabel.h"

#include "appkit/NibLoader.h"

#include <QEvent>
#include <QPainter>
#include <QStyle>
#include <QStyleOption>

namespace platform {

ElidingLabel::ElidingLabel(QWidget* parent) : ElidingLabel(QString(), parent)
{
}

ElidingLabel::ElidingLabel(const QString& text, QWidget* parent) : QLabel(parent)
{
    setTextFormat(Qt::PlainText);
    setWordWrap(false);
    setText(text);
}

void ElidingLabel::registerWithNibLoader()
{
    if (!NibLoader::isWidgetClassRegistered(QStringLiteral("ElidingLabel")))
        NibLoader::registerWidgetClass<ElidingLabel>(QStringLiteral("ElidingLabel"));
}

void ElidingLabel::setText(const QString& text)
{
    QLabel::setText(text);
    updateToolTip();
}

void ElidingLabel::setElideMode(Qt::TextElideMode mode)
{
    elideMode_ = mode;
    updateToolTip();
    update();
}

QString ElidingLabel::displayedText() const
{
    const QString full = text();
    // QLabel's indent is -1 when unset, hence the clamp: 100 pixels of contents with margin 4
    // leave 100 - 8 - 0 = 92.
    const int available = contentsRect().width() - 2 * margin() - qMax(0, indent());
    if (full.isEmpty() || fontMetrics().horizontalAdvance(full) <= available)
        return full;
    return fontMetrics().elidedText(full, elideMode_, qMax(0, available));
}

QSize ElidingLabel::minimumSizeHint() const
{
    const QSize hint = QLabel::minimumSizeHint();
    const QMargins m = contentsMargins();
    const int few = fontMetrics().horizontalAdvance(QStringLiteral("Wi…")) + m.left() + m.right() + 2 * margin();
    // A text shorter than the few letters keeps its own smaller hint.
    return QSize(qMin(hint.width(), few), hint.height());
}

void ElidingLabel::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    QRect area = contentsRect().adjusted(margin(), margin(), -margin(), -margin());
    if (indent() > 0)
        area.adjust(indent(), 0, 0, 0);
    const Qt::Alignment align = QStyle::visualAlignment(layoutDirection(), alignment());
    style()->drawItemText(&painter, area, int(align) | Qt::TextSingleLine, palette(), isEnabled(), displayedText(),
                          foregroundRole());
}

void ElidingLabel::resizeEvent(QResizeEvent* event)
{
    QLabel::resizeEvent(event);
    updateToolTip();
}

void ElidingLabel::changeEvent(QEvent* event)
{
    QLabel::changeEvent(event);
    if (event->type() == QEvent::FontChange || event->type() == QEvent::StyleChange)
        updateToolTip();
}

void ElidingLabel::updateToolTip()
{
    // Both start empty, so the label takes over an empty tooltip but not one that differs from its
    // own last.
    if (toolTip() != ownToolTip_)
        return;   // someone else's tooltip
    ownToolTip_ = isElided() ? text() : QString();
    setToolTip(ownToolTip_);
}

} // namespace platform
