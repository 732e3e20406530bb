#pragma once
// The CGColor extension set: the colour value that the grid's layers take,
// made from a colour in the colour's own space (RGB, HSV, HSL or CMYK) with
// every component, alpha included. A layer keeps its own copy of the value.
#include <QColor>

namespace CGColor {

// The colour's components in its own space, alpha last; an invalid colour
// gives an invalid value.
QColor myCGColor(const QColor& color);

// The colour spaces the grid's colours are written in: a calibrated RGB
// colour, and a shade of grey (white 0 is black, 1 white) as a calibrated or
// device grey. Both are RGB here, where colours are not colour-managed.
QColor calibratedRGB(qreal red, qreal green, qreal blue, qreal alpha);
QColor whiteColor(qreal white, qreal alpha);

} // namespace CGColor
