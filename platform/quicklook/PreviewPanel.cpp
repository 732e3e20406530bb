/*
 * Runs one shared floating window that previews images on behalf of whichever controller accepts
 * it. Control flows from updateController(), which picks the controller, through reloadData(),
 * which fetches the count and settles the index, to showCurrentItem() and loadImage(). Files are
 * decoded on a worker thread and the results are posted back to the main thread, where a request
 * number decides whether they still matter. Showing, hiding and application state also drive the
 * hand-over, so hiddenWhileInactive_ has to be set before the panel hides itself and cleared
 * before it is ordered out.
 */
#include "quicklook/PreviewPanel.h"

#include "appkit/NibLoader.h"
#include "foundation/Bundle.h"

#include <QApplication>
#include <QCloseEvent>
#include <QCoreApplication>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QImage>
#include <QImageReader>
#include <QKeyEvent>
#include <QLabel>
#include <QPainter>
#include <QScreen>
#include <QShowEvent>
#include <QTimer>
#include <QVBoxLayout>
#include <QWindow>
#include <QtConcurrent/QtConcurrentRun>

namespace platform {

// Paints one image centred: scaled down to fit when it is larger than the
// view, at its own size (one pixel per point) when it is smaller, never
// enlarged.
class PreviewImageView : public QWidget {
public:
    explicit PreviewImageView(QWidget* parent) : QWidget(parent)
    {
        setMinimumSize(160, 120);
        setAttribute(Qt::WA_OpaquePaintEvent, false);
    }
    void setImage(const QImage& image)
    {
        image_ = image;
        update();
    }
    QImage image() const { return image_; }

protected:
    void paintEvent(QPaintEvent*) override
    {
        if (image_.isNull())
            return;
        QPainter painter(this);
        painter.setRenderHint(QPainter::SmoothPixmapTransform);
        const qreal dpr = image_.devicePixelRatio();
        // Dividing by the pixel ratio gives the size in widget units: 800 by 600 pixels at ratio 2
        // take up 400 by 300.
        QSizeF size = QSizeF(image_.size()) / dpr;
        if (size.width() > width() || size.height() > height())
            size.scale(QSizeF(this->size()), Qt::KeepAspectRatio);
        const QRectF target(QPointF((width() - size.width()) / 2, (height() - size.height()) / 2), size);
        painter.drawImage(target, image_);
    }

private:
    QImage image_;
};

namespace {

PreviewPanel* g_sharedPanel = nullptr;

// Runs on a worker thread, so it touches no widget. Scaling is requested from the reader before
// decoding, which spares holding a huge image at full size: 8000 by 4000 within 1600 by 1600 is
// read as 1600 by 800. If the format can't tell its size in advance, the image is read unscaled; a
// failed read returns a null image.
QImage readImage(const QString& path, const QSize& bound)
{
    QImageReader reader(path);
    reader.setAutoTransform(true);
    QSize size = reader.size();
    if (size.isValid() && bound.isValid() && (size.width() > bound.width() || size.height() > bound.height())) {
        size.scale(bound, Qt::KeepAspectRatio);
        reader.setScaledSize(size);
    }
    return reader.read();
}

} // namespace

PreviewPanel* PreviewPanel::sharedPreviewPanel()
{
    if (!g_sharedPanel) {
        g_sharedPanel = new PreviewPanel();
        // The panel lives until the application quits.
        QObject::connect(g_sharedPanel, &QObject::destroyed, [] { g_sharedPanel = nullptr; });
        QObject::connect(qApp, &QCoreApplication::aboutToQuit, g_sharedPanel, &QObject::deleteLater);
    }
    return g_sharedPanel;
}

bool PreviewPanel::sharedPreviewPanelExists()
{
    return g_sharedPanel != nullptr;
}

PreviewPanel::PreviewPanel() : QWidget(nullptr, Qt::Tool)
{
    setObjectName(QStringLiteral("PreviewPanel"));
    setWindowTitle(QStringLiteral("Preview"));
    setAttribute(Qt::WA_ShowWithoutActivating);
    setFocusPolicy(Qt::StrongFocus);
    setAutoFillBackground(false);
    resize(640, 520);

    titleLabel_ = new QLabel(this);
    titleLabel_->setAlignment(Qt::AlignCenter);
    titleLabel_->setTextFormat(Qt::PlainText);
    titleLabel_->setStyleSheet(QStringLiteral("color: white; font-weight: bold;"));
    counterLabel_ = new QLabel(this);
    counterLabel_->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    counterLabel_->setStyleSheet(QStringLiteral("color: #bbbbbb;"));
    imageView_ = new PreviewImageView(this);

    auto* bottom = new QHBoxLayout;
    bottom->addStretch(1);
    bottom->addWidget(titleLabel_, 4);
    bottom->addWidget(counterLabel_, 1);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(12, 12, 12, 8);
    layout->addWidget(imageView_, 1);
    layout->addLayout(bottom);

    // Like a utility panel, it steps aside (keeping its controller) while
    // the application is inactive and comes back with it.
    connect(qApp, &QGuiApplication::applicationStateChanged, this, [this](Qt::ApplicationState state) {
        if (state != Qt::ApplicationActive) {
            if (QWidget::isVisible()) {
                // Must be set before hide(): hideEvent() runs inside that call and would otherwise
                // end the controller's control.
                hiddenWhileInactive_ = true;
                hide();
            }
        } else if (hiddenWhileInactive_) {
            hiddenWhileInactive_ = false;
            show();
        }
    });

    // A change of the main window while the panel shows moves it to that
    // window's controller.
    connect(qApp, &QGuiApplication::focusWindowChanged, this, [this](QWindow* window) {
        // Focus going nowhere, or to the panel itself, says nothing about a new main window, so
        // the present controller stays.
        if (!window || window == windowHandle())
            return;
        if (QWidget::isVisible())
            updateController();
    });
}

PreviewPanel::~PreviewPanel()
{
    // Runs while the panel's own members still exist, since the controller receives a pointer to
    // the panel in endPreviewPanelControl().
    endControl();
}

QWidget* PreviewPanel::mainWindow() const
{
    // With the panel itself active, the remembered window stands in for it. That may be null if no
    // window was recorded or it has since been destroyed.
    QWidget* active = QApplication::activeWindow();
    if (active && active != this)
        return active;
    return lastMainWindow_.data();
}

QList<QObject*> PreviewPanel::controllerCandidates() const
{
    QList<QObject*> chain;
    auto add = [&chain](QObject* object) {
        if (object && !chain.contains(object))
            chain.append(object);
    };
    if (QWidget* window = mainWindow()) {
        for (QWidget* widget = window->focusWidget(); widget; widget = widget->parentWidget()) {
            add(widget);
            // Stops at the window, because its parentWidget() may be the window that owns it,
            // whose widgets don't belong in this chain.
            if (widget == window)
                break;
        }
        // Covers a window without a focus widget; when the loop has already added it, add()
        // ignores the duplicate.
        add(window);
        add(NibLoader::windowController(window));
    }
    add(NibLoader::applicationDelegate());
    for (const QPointer<QObject>& candidate : extraCandidates_)
        add(candidate.data());
    return chain;
}

void PreviewPanel::addControllerCandidate(QObject* candidate)
{
    if (!candidate)
        return;
    for (const QPointer<QObject>& known : std::as_const(extraCandidates_))
        if (known == candidate)
            return;
    extraCandidates_.append(candidate);
}

void PreviewPanel::removeControllerCandidate(QObject* candidate)
{
    // Also clears out entries whose object has been destroyed, which are null by now.
    extraCandidates_.removeIf([candidate](const QPointer<QObject>& known) { return !known || known == candidate; });
}

void PreviewPanel::updateController()
{
    if (QWidget* window = QApplication::activeWindow(); window && window != this)
        lastMainWindow_ = window;
    QObject* found = nullptr;
    PreviewPanelController* iface = nullptr;
    for (QObject* candidate : controllerCandidates()) {
        // A cross-cast from QObject to an unrelated interface, so it works only for objects whose
        // class inherits both.
        auto* controller = dynamic_cast<PreviewPanelController*>(candidate);
        if (controller && controller->acceptsPreviewPanelControl(this)) {
            found = candidate;
            iface = controller;
            break;
        }
    }
    // The second test catches a controller that was destroyed while in control: controller_ has
    // become null and equals found, yet the old interface pointer is still set and has to be
    // cleared.
    if (found != controller_.data() || (!found && controllerInterface_))
        setController(found, iface);
    reloadData();
}

void PreviewPanel::setController(QObject* controller, PreviewPanelController* iface)
{
    // The old controller is released before the new one begins, so a hand-over emits
    // controllerChanged twice, first with null and then with the new object. The fields are set
    // before beginPreviewPanelControl(), so currentController() is already right inside it.
    endControl();
    if (!controller)
        return;
    controller_ = controller;
    controllerInterface_ = iface;
    iface->beginPreviewPanelControl(this);
    Q_EMIT controllerChanged(controller);
}

void PreviewPanel::endControl()
{
    // The interface pointer is used only while the QPointer shows the object to be alive. Both
    // fields are cleared before the callback, so a nested or repeated call finds nothing to end
    // and the controller is told once.
    PreviewPanelController* previous = controller_ ? controllerInterface_ : nullptr;
    controller_.clear();
    controllerInterface_ = nullptr;
    if (previous) {
        previous->endPreviewPanelControl(this);
        Q_EMIT controllerChanged(nullptr);
    }
}

void PreviewPanel::prepareToShow(bool takeKeyboard)
{
    // Shown beside its main window, the panel takes the keyboard only when
    // asked to (or when the user clicks it).
    if (!QWidget::isVisible())
        setWindowFlag(Qt::WindowDoesNotAcceptFocus, !takeKeyboard);
    else if (windowHandle())
        windowHandle()->setFlag(Qt::WindowDoesNotAcceptFocus, !takeKeyboard);
    QWidget* window = mainWindow();
    if (window) {
        lastMainWindow_ = window;
        // The native window must exist before it can be given a transient parent, and a panel that
        // was never shown has none yet.
        if (!testAttribute(Qt::WA_WState_Created))
            create();
        if (windowHandle() && window->windowHandle())
            windowHandle()->setTransientParent(window->windowHandle());
    }
    placeOnScreen(window);
}

void PreviewPanel::placeOnScreen(QWidget* window)
{
    // On the screen of the window that controls it, and wholly on it.
    QScreen* screen = window ? window->screen() : QGuiApplication::primaryScreen();
    if (!screen)
        return;
    const QRect available = screen->availableGeometry();
    auto frameOf = [](const QWidget* widget) {
        const QRect inner = widget->geometry();
        const QRect outer = widget->frameGeometry();
        return QMargins(inner.left() - outer.left(), inner.top() - outer.top(), outer.right() - inner.right(),
                        outer.bottom() - inner.bottom());
    };
    // Before the window manager has framed the panel, its frame is taken to
    // be like that of the window it belongs to.
    QMargins frame = frameOf(this);
    if (frame.isNull() && window)
        frame = frameOf(window);
    const QRect room = available.marginsRemoved(frame);
    if (placed_ && room.contains(geometry()))
        return;   // where the user left it, on the right screen
    // The size shrinks to the room left on the screen but not below the layout's minimum, unless
    // the room itself is smaller. It thus never exceeds the room, which keeps the limits of both
    // qBound calls below in order.
    const QSize size = this->size().boundedTo(room.size()).expandedTo(minimumSizeHint().boundedTo(room.size()));
    QRect target(QPoint(0, 0), size);
    target.moveCenter(window ? window->geometry().center() : room.center());
    // QRect::right() is left + width - 1, hence the + 1. In a room from 0 to 1919, a panel 640
    // wide can start at 1280 at most.
    target.moveLeft(qBound(room.left(), target.left(), room.right() - target.width() + 1));
    target.moveTop(qBound(room.top(), target.top(), room.bottom() - target.height() + 1));
    setGeometry(target);
    placed_ = true;
}

void PreviewPanel::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    // The window manager frames the panel once it is shown: then it is
    // placed again, frame and all, if it lies partly off its screen.
    for (int delay : {0, 50, 200})
        QTimer::singleShot(delay, this, [this] {
            if (QWidget::isVisible())
                placeOnScreen(lastMainWindow_);
        });
}

void PreviewPanel::orderFront()
{
    hiddenWhileInactive_ = false;
    const bool wasVisible = QWidget::isVisible();
    // A panel that is already visible is only raised: its keyboard flag, position and item stay as
    // they are.
    if (!wasVisible)
        prepareToShow(false);
    show();
    raise();
    if (!wasVisible)
        showCurrentItem(false);
}

void PreviewPanel::makeKeyAndOrderFront()
{
    hiddenWhileInactive_ = false;
    const bool wasVisible = QWidget::isVisible();
    // Needed even when the panel is visible, because the flag that refuses focus must be lifted
    // before activateWindow() can work.
    prepareToShow(true);
    show();
    raise();
    activateWindow();
    if (!wasVisible)
        showCurrentItem(false);
}

void PreviewPanel::orderOut()
{
    hiddenWhileInactive_ = false;
    hide();
    // A panel that had stepped aside is hidden already, so hide() triggers no hideEvent() and
    // control has to be ended here. Otherwise this second call does nothing.
    endControl();
}

void PreviewPanel::hideEvent(QHideEvent* event)
{
    QWidget::hideEvent(event);
    // Hidden by any means (the window manager included), the panel is no
    // one's any more.
    if (!event->spontaneous() && !hiddenWhileInactive_)
        endControl();
}

void PreviewPanel::closeEvent(QCloseEvent* event)
{
    QWidget::closeEvent(event);
    // The close event comes before the widget hides, so the hideEvent() that follows finds control
    // already ended.
    endControl();
}

void PreviewPanel::mousePressEvent(QMouseEvent* event)
{
    // A click makes the panel key, as users expect of a floating panel.
    if (windowHandle() && windowHandle()->flags().testFlag(Qt::WindowDoesNotAcceptFocus)) {
        windowHandle()->setFlag(Qt::WindowDoesNotAcceptFocus, false);
        activateWindow();
    }
    QWidget::mousePressEvent(event);
}

void PreviewPanel::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.fillRect(rect(), QColor(30, 30, 30));
}

void PreviewPanel::reloadData()
{
    PreviewPanelDataSource* source = dataSource();
    count_ = source ? qMax<qint64>(0, source->numberOfPreviewItemsInPreviewPanel(this)) : 0;
    qint64 index = currentIndex_;
    // An index that no longer fits goes back to the first item, not the last: at index 4, a list
    // that shrinks from 5 items to 3 shows item 0.
    if (index >= count_ || index < 0)
        index = 0;
    if (index != currentIndex_) {
        currentIndex_ = index;
        Q_EMIT currentPreviewItemIndexChanged(index);
    }
    showCurrentItem(true);
}

void PreviewPanel::refreshCurrentPreviewItem()
{
    showCurrentItem(true);
}

void PreviewPanel::setCurrentPreviewItemIndex(qint64 index)
{
    // Requests outside the range are ignored, not clamped. The range is the count from the last
    // reloadData(), so before the first one every request is dropped.
    if (count_ <= 0 || index < 0 || index >= count_ || index == currentIndex_)
        return;
    currentIndex_ = index;
    Q_EMIT currentPreviewItemIndexChanged(index);
    showCurrentItem(true);
}

void PreviewPanel::showCurrentItem(bool reloadImage)
{
    PreviewPanelDataSource* source = dataSource();
    std::shared_ptr<PreviewItem> item;
    // count_ may be 0 or the source gone; the item then stays null and the title, counter and
    // image are emptied.
    if (source && count_ > 0 && currentIndex_ < count_)
        item = source->previewPanelPreviewItemAtIndex(this, currentIndex_);
    currentItem_ = item;
    const QString title = item ? item->previewItemTitle() : QString();
    titleLabel_->setText(title);
    // The window is named after what it shows.
    setWindowTitle(title.isEmpty() ? LocalizedString(QStringLiteral("Preview")) : title);
    counterLabel_->setText(count_ > 1 ? QStringLiteral("%1 of %2").arg(currentIndex_ + 1).arg(count_) : QString());
    const QUrl url = item ? item->previewItemURL() : QUrl();
    // With reloadImage false, an image already loaded from the same URL is kept. A read still
    // under way for that URL is started afresh and the earlier result dropped.
    if (reloadImage || url != displayedURL_ || !imageLoaded_)
        loadImage(url);
}

void PreviewPanel::loadImage(const QUrl& url)
{
    displayedURL_ = url;
    // Raised before the local-file test, so that even an item without a file invalidates a read
    // still running for the previous one.
    const quint64 request = ++imageRequest_;
    if (!url.isLocalFile()) {
        imageView_->setImage(QImage());
        // Loaded means settled, not successful: a null image counts too. On this path the signal
        // is emitted before loadImage() returns.
        imageLoaded_ = true;
        Q_EMIT currentImageLoaded();
        return;
    }
    imageLoaded_ = false;
    const QString path = url.toLocalFile();
    QSize bound(1600, 1600);
    // The bound is in physical pixels: a screen of 3000 by 2000 at ratio 2 gives 6000 by 4000, cut
    // to 4096 by 4000. The 1600 square serves only when there is no screen.
    if (QScreen* screen = this->screen())
        bound = (screen->availableSize() * screen->devicePixelRatio()).boundedTo(QSize(4096, 4096));
    QPointer<PreviewPanel> self(this);
    (void)QtConcurrent::run([self, path, bound, request] {
        QImage image = readImage(path, bound);
        QMetaObject::invokeMethod(
            qApp,
            [self, image = std::move(image), request]() {
                if (!self || request != self->imageRequest_)
                    return; // overtaken by a newer item, or the panel is gone
                self->imageView_->setImage(image);
                self->imageLoaded_ = true;
                Q_EMIT self->currentImageLoaded();
            },
            Qt::QueuedConnection);
    });
}

QString PreviewPanel::displayedTitle() const
{
    return titleLabel_->text();
}

// In pixels as decoded, so for a large file this is the reduced size and not that of the file.
QSize PreviewPanel::displayedImageSize() const
{
    return imageView_->image().size();
}

void PreviewPanel::keyPressEvent(QKeyEvent* event)
{
    if (PreviewPanelDelegate* delegate = this->delegate()) {
        if (delegate->previewPanelHandleEvent(this, event)) {
            event->accept();
            return;
        }
    }
    // Ctrl+W is tested separately because the platform's standard Close shortcut may be another
    // key.
    if (event->matches(QKeySequence::Close) || event->keyCombination() == QKeyCombination(Qt::ControlModifier, Qt::Key_W)) {
        orderOut();
        event->accept();
        return;
    }
    switch (event->key()) {
    case Qt::Key_Left:
    case Qt::Key_Up:
        // Stepping stops at either end without wrapping, and the key is accepted even when nothing
        // moves.
        if (currentIndex_ > 0)
            setCurrentPreviewItemIndex(currentIndex_ - 1);
        event->accept();
        return;
    case Qt::Key_Right:
    case Qt::Key_Down:
        if (currentIndex_ + 1 < count_)
            setCurrentPreviewItemIndex(currentIndex_ + 1);
        event->accept();
        return;
    case Qt::Key_Space:
    case Qt::Key_Escape:
        orderOut();
        event->accept();
        return;
    default:
        QWidget::keyPressEvent(event);
    }
}

} // namespace platform
