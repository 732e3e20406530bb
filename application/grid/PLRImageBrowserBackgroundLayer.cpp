#include "grid/PLRImageBrowserBackgroundLayer.h"

#include "grid/CGColor.h"

PLRImageBrowserBackgroundLayer::PLRImageBrowserBackgroundLayer()
{
    needsDisplayOnBoundsChange = true;
    // Stops, start and end point keep the gradient's defaults: evenly spread
    // from the bottom edge to the top.
    gradientColors = {CGColor::myCGColor(CGColor::whiteColor(0.9, 1.0)),
                      CGColor::myCGColor(CGColor::whiteColor(0.75, 1.0)),
                      CGColor::myCGColor(CGColor::whiteColor(0.9, 1.0))};
}
