/*
 * Rebuilds a colour from its floating-point components without leaving its own colour model, and
 * makes RGB colours from plain numbers. The functions share no state, so they can be called in any
 * order.
 */
#include "grid/CGColor.h"

namespace CGColor {

QColor myCGColor(const QColor& color)
{
    float c[5] = {0, 0, 0, 0, 0};
    switch (color.spec()) {
    case QColor::Rgb:
    case QColor::ExtendedRgb:
        color.getRgbF(&c[0], &c[1], &c[2], &c[3]);
        // fromRgbF gives a plain Rgb colour when red, green and blue all lie in 0 to 1, so an
        // ExtendedRgb input is converted back to keep its spec.
        return color.spec() == QColor::ExtendedRgb ? QColor::fromRgbF(c[0], c[1], c[2], c[3]).toExtendedRgb()
                                                   : QColor::fromRgbF(c[0], c[1], c[2], c[3]);
    case QColor::Hsv:
        color.getHsvF(&c[0], &c[1], &c[2], &c[3]);
        return QColor::fromHsvF(c[0], c[1], c[2], c[3]);
    case QColor::Hsl:
        color.getHslF(&c[0], &c[1], &c[2], &c[3]);
        return QColor::fromHslF(c[0], c[1], c[2], c[3]);
    case QColor::Cmyk:
        color.getCmykF(&c[0], &c[1], &c[2], &c[3], &c[4]);
        return QColor::fromCmykF(c[0], c[1], c[2], c[3], c[4]);
    case QColor::Invalid:
        break;
    }
    return QColor();
}

QColor calibratedRGB(qreal red, qreal green, qreal blue, qreal alpha)
{
    return QColor::fromRgbF(float(red), float(green), float(blue), float(alpha));
}

QColor whiteColor(qreal white, qreal alpha)
{
    return QColor::fromRgbF(float(white), float(white), float(white), float(alpha));
}

} // namespace CGColor
