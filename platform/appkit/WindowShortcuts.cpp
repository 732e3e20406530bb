/*
 * Gives a window one window-wide shortcut for each closing key, all running the same handler.
 */
#include "appkit/WindowShortcuts.h"

#include <QKeySequence>
#include <QPointer>
#include <QShortcut>
#include <QWidget>

namespace platform {

void installCloseShortcuts(QWidget* window, std::function<void()> close)
{
    if (!window)
        return;
    QPointer<QWidget> target(window);
    auto act = [target, close] {
        if (close)
            close();
        else if (target)
            target->close();
    };
    QList<QKeySequence> keys = QKeySequence::keyBindings(QKeySequence::Close);
    keys.append(QKeySequence(Qt::Key_Escape));
    // The platform's Close bindings may already hold Ctrl+W. Two shortcuts on one key in the same
    // window would be ambiguous, and Qt would then not emit activated.
    if (!keys.contains(QKeySequence(Qt::CTRL | Qt::Key_W)))
        keys.append(QKeySequence(Qt::CTRL | Qt::Key_W));
    for (const QKeySequence& key : std::as_const(keys)) {
        auto* shortcut = new QShortcut(key, window);
        shortcut->setContext(Qt::WindowShortcut);
        QObject::connect(shortcut, &QShortcut::activated, window, act);
    }
}

} // namespace platform
