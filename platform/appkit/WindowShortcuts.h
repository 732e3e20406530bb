#pragma once
// The keys that put a secondary window away, as on every desktop: Escape and
// the desktop's Close key (Ctrl+W), while the window or one of its children
// has the keyboard. Without a handler they close the window (a window that
// is kept when closed only hides).
#include <functional>

class QWidget;

namespace platform {

void installCloseShortcuts(QWidget* window, std::function<void()> close = {});

} // namespace platform
