#pragma once
// An icon that is made when it is first drawn or measured: for icons whose
// making reads files (the desktop's icon theme, Qt's image-format plugins)
// that a window does not need before it first paints. The maker runs once,
// on the thread that first uses the icon (the main thread for widgets); an
// icon made from a null maker, or whose maker gives a null icon, is null
// from then on.
#include <QIcon>

#include <functional>

namespace platform {

QIcon deferredIcon(std::function<QIcon()> maker);

} // namespace platform
