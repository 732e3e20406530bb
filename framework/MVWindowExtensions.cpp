// Window extensions: the construction band and centring on the main screen.
#include "framework/MVExtensions.h"

#include <QEvent>
#include <QPainter>
#include <QPainterPath>
#include <QWidget>

#include "appkit/Screen.h"

namespace MVExtensions {

namespace {

// A band of diagonal yellow and black stripes, half transparent, that lets
// every mouse event through to what lies below it and follows the width of
// the window it lies on.
class ConstructionStrip : public QWidget {
public:
    explicit ConstructionStrip(QWidget* window)
        : QWidget(window)
    {
        setObjectName(QStringLiteral("MVConstructionStrip"));
        setAttribute(Qt::WA_TransparentForMouseEvents);
        setAttribute(Qt::WA_NoSystemBackground);
        setAttribute(Qt::WA_TranslucentBackground);
        setAutoFillBackground(false);
        setFocusPolicy(Qt::NoFocus);
        window->installEventFilter(this);
        followWindow();
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (watched == parentWidget() && (event->type() == QEvent::Resize || event->type() == QEvent::ChildAdded))
            followWindow();
        return false;
    }

    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        const int h = height();
        const int stripe = h;
        painter.fillRect(rect(), QColor(255, 204, 0, 110));
        QPainterPath stripes;
        for (int x = -h; x < width() + h; x += 2 * stripe) {
            QPolygonF band;
            band << QPointF(x, h) << QPointF(x + stripe, h) << QPointF(x + stripe + h, 0) << QPointF(x + h, 0);
            stripes.addPolygon(band);
        }
        painter.fillPath(stripes, QColor(0, 0, 0, 90));
    }

private:
    void followWindow()
    {
        setGeometry(0, 0, parentWidget()->width(), ConstructionStripHeight);
        // Children added later would cover the band; it stays on top, and
        // passes their mouse events through.
        raise();
    }
};

} // namespace

void addConstructionWarning(QWidget* window)
{
    if (!window)
        return;
    auto* strip = new ConstructionStrip(window->window());
    strip->show();
}

void centerOnMainScreen(QWidget* window)
{
    if (!window)
        return;
    const platform::Screen main = platform::Screen::mainScreen();
    const QRect visible = main.isValid() ? main.visibleFrame() : QRect();
    const QRect frame = window->frameGeometry();
    // Screen coordinates grow downwards here, so nine tenths of the free
    // height below the window is one tenth above it.
    const int x = visible.x() + int((visible.width() - frame.width()) * 0.5);
    const int y = visible.y() + int((visible.height() - frame.height()) * 0.1);
    window->move(x, y);
    if (window->isVisible())
        window->repaint();
}

} // namespace MVExtensions
