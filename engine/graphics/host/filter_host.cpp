// Native stand-in: the image filters run on the device layer, which the host has not;
// the start-up self-test leaves the in-place flag at 0.
#include "engine/graphics/filter/image_filter.h"

int RunInPlaceFilterSelfTest() { return 0; }
