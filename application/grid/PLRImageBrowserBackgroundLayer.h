#pragma once
// The result grid's background: a light grey gradient, lighter at both edges
// than in the middle, that fills the visible area and redraws at every size.
//
//   grid->setBackgroundLayer(PLRImageBrowserBackgroundLayer());
#include "imagekit/Layer.h"

class PLRImageBrowserBackgroundLayer : public platform::Layer {
public:
    PLRImageBrowserBackgroundLayer();
};
