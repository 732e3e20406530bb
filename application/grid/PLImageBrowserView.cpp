/*
 * Turns keys, mouse moves and pinches into delegate commands, drags and zoom changes, and leaves
 * other input to the stock grid. A left press notes its position and whether it missed every
 * photo; the move handler reads both to choose between rubber band and photo drag, and the release
 * ends the rubber band. Commands reach the delegate by name, so the grid needs no knowledge of its
 * class.
 */
#include "grid/PLImageBrowserView.h"

#include "grid/PLImageBrowserCell.h"

#include "appkit/NibLoader.h"
#include "components/BindingWriter.h"
#include "components/ScopeBar.h"
#include "foundation/UserDefaults.h"

#include <QApplication>
#include <QKeyEvent>
#include <QMetaMethod>
#include <QMouseEvent>
#include <QNativeGestureEvent>

#include <numeric>

PLImageBrowserView::PLImageBrowserView(QWidget* parent)
    : platform::ImageBrowserView(parent)
{
}

PLImageBrowserView::~PLImageBrowserView() = default;

void PLImageBrowserView::registerWithNibLoader()
{
    using platform::NibLoader;
    if (!NibLoader::isWidgetClassRegistered(QStringLiteral("PLImageBrowserView")))
        NibLoader::registerWidgetClass<PLImageBrowserView>(QStringLiteral("PLImageBrowserView"));
    if (!NibLoader::isWidgetClassRegistered(QStringLiteral("ScopeBar")))
        NibLoader::registerWidgetClass<platform::ScopeBar>(QStringLiteral("ScopeBar"));
}

void PLImageBrowserView::askDelegate(const char* command)
{
    // The command has to be a slot or invokable method without arguments. A delegate that is no
    // QObject, or lacks the method, is passed over silently.
    QObject* target = dynamic_cast<QObject*>(delegate());
    if (!target)
        return;
    // The lookup wants the full signature, such as "hideQuickLookPanel()", while invokeMethod
    // below takes the bare name.
    const QByteArray signature = QByteArray(command) + "()";
    if (target->metaObject()->indexOfMethod(signature.constData()) < 0)
        return;
    QMetaObject::invokeMethod(target, command, Qt::DirectConnection);
}

void PLImageBrowserView::keyPressEvent(QKeyEvent* event)
{
    // The key, whatever modifiers are held with it.
    if (event->key() == Qt::Key_Space) {
        // Held down, the key toggles once, not on every repeat.
        if (!event->isAutoRepeat())
            askDelegate("toggleQuickLookPanel");
        // Repeats are accepted as well, or a held key would reach the stock grid after the first
        // toggle.
        event->accept();
        return;
    }
    if (event->key() == Qt::Key_Escape) {
        askDelegate("hideQuickLookPanel");
        event->accept();
        return;
    }
    platform::ImageBrowserView::keyPressEvent(event);
}

void PLImageBrowserView::selectAll(QObject*)
{
    QList<int> all(numberOfItems());
    std::iota(all.begin(), all.end(), 0);
    setSelectionIndexes(all);
}

bool PLImageBrowserView::validateMenuItem(QAction* item) const
{
    if (platform::NibLoader::actionName(item) == QLatin1String("selectAll"))
        return numberOfItems() > 0;
    return true;
}

void PLImageBrowserView::mousePressEvent(QMouseEvent* event)
{
    if (event->button() == Qt::LeftButton) {
        // Kept in viewport coordinates, because the move handler subtracts it from another event
        // position; only the hit test needs the converted point. Both fields are set before the
        // stock handler runs.
        pressPosition_ = event->position();
        dragSelectInProgress_ = indexOfItemAtPoint(convertPointFromViewport(event->position())) == platform::NSNotFound;
    }
    platform::ImageBrowserView::mousePressEvent(event);
}

void PLImageBrowserView::mouseReleaseEvent(QMouseEvent* event)
{
    if (event->button() == Qt::LeftButton)
        dragSelectInProgress_ = false;
    platform::ImageBrowserView::mouseReleaseEvent(event);
}

void PLImageBrowserView::mouseMoveEvent(QMouseEvent* event)
{
    if (!(event->buttons() & Qt::LeftButton) || dragSelectInProgress_) {
        platform::ImageBrowserView::mouseMoveEvent(event);
        return;
    }
    // A press on a photo whose pointer has since moved into a gap starts no drag while it is
    // there.
    if (indexOfItemAtPoint(convertPointFromViewport(event->position())) == platform::NSNotFound) {
        platform::ImageBrowserView::mouseMoveEvent(event);
        return;
    }
    // A hand that trembles while clicking does not drag.
    if ((event->position() - pressPosition_).manhattanLength() < QApplication::startDragDistance()) {
        // Horizontal and vertical travel are added: with a start distance of 10, moving 6 across
        // and 3 down is still a click, 6 and 4 is a drag.
        platform::ImageBrowserView::mouseMoveEvent(event);
        return;
    }
    dragPromisedFilesOfSelection(event);
}

std::optional<float> PLImageBrowserView::zoomValueAfterMagnification(float zoom, double magnification)
{
    const double z = zoom;
    // The limit is tested before the step, not after: 0.9 grown by 0.2 gives 1.1, and the next
    // growing pinch then gives nothing.
    if (magnification > 0)
        return z < 1.0 ? std::optional<float>(float(z + magnification)) : std::nullopt;
    // Here the result is what is limited: 0.1 shrunk by 0.2 gives 0.05. A magnification of zero
    // falls through to no change.
    if (magnification < 0)
        return z + magnification > 0.05 ? float(z + magnification) : 0.05f;
    return std::nullopt;
}

void PLImageBrowserView::magnifyWithEvent(QNativeGestureEvent* event)
{
    event->accept();
    const std::optional<float> next = zoomValueAfterMagnification(zoomValue(), event->value());
    // Without a new value nothing is written, so observers of the binding are not told of a change
    // that did not happen.
    if (next)
        platform::BindingWriter::setValue(*next, QStringLiteral("zoomValue"), this);
}

std::unique_ptr<platform::ImageBrowserCell>
PLImageBrowserView::newCellForRepresentedItem(const std::shared_ptr<platform::ImageBrowserItem>& item)
{
    if (platform::UserDefaults::standardUserDefaults()->boolForKey(PLBasicImageBrowserKey))
        return platform::ImageBrowserView::newCellForRepresentedItem(item);
    return std::make_unique<PLImageBrowserCell>();
}
