#pragma once
// Texts for the photo service's search errors: a new error with the same
// domain and code that carries a title, a failure reason with the code, a
// recovery suggestion and the original error as its underlying error.
#include "foundation/Error.h"

namespace FlickrErrors {

platform::Error humanReadableFlickrSearchError(const platform::Error& error);

} // namespace FlickrErrors
