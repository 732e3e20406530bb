/*
 * Puts a QIconEngine in front of a function that makes an icon, so that a QIcon can be handed out
 * before the real one exists. Painting, sizing, pixmap and name calls go through icon(), which
 * runs the function at the first of them, keeps the result and forwards to it from then on.
 */
#include "appkit/DeferredIcon.h"

#include <QIconEngine>
#include <QPainter>

namespace platform {

namespace {

class DeferredIconEngine : public QIconEngine {
public:
    explicit DeferredIconEngine(std::function<QIcon()> maker) : maker_(std::move(maker)) {}

    void paint(QPainter* painter, const QRect& rect, QIcon::Mode mode, QIcon::State state) override
    {
        icon().paint(painter, rect, Qt::AlignCenter, mode, state);
    }
    QSize actualSize(const QSize& size, QIcon::Mode mode, QIcon::State state) override
    {
        return icon().actualSize(size, mode, state);
    }
    QPixmap pixmap(const QSize& size, QIcon::Mode mode, QIcon::State state) override
    {
        return icon().pixmap(size, mode, state);
    }
    QPixmap scaledPixmap(const QSize& size, QIcon::Mode mode, QIcon::State state, qreal scale) override
    {
        return icon().pixmap(size, scale, mode, state);
    }
    QList<QSize> availableSizes(QIcon::Mode mode, QIcon::State state) override
    {
        return icon().availableSizes(mode, state);
    }
    QString iconName() override { return icon().name(); }
    bool isNull() override { return icon().isNull(); }
    QString key() const override { return QStringLiteral("DeferredIconEngine"); }
    QIconEngine* clone() const override
    {
        // The copy takes whichever half is live: before first use the maker with an empty icon,
        // afterwards the made icon with an empty maker.
        auto* copy = new DeferredIconEngine(maker_);
        copy->icon_ = icon_;
        return copy;
    }

private:
    const QIcon& icon()
    {
        // A set maker_ means not made yet. Clearing it also frees what the function captured.
        if (maker_) {
            icon_ = maker_();
            maker_ = nullptr;
        }
        return icon_;
    }

    std::function<QIcon()> maker_;
    QIcon icon_;
};

} // namespace

QIcon deferredIcon(std::function<QIcon()> maker)
{
    return QIcon(new DeferredIconEngine(std::move(maker)));
}

} // namespace platform
