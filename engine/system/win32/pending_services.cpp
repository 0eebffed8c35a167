// Placeholders for services whose parts are not in the tree yet (see
// engine/system/pending_services.h). Each behaves as the service does before it has
// started. Delete a placeholder when its part lands.
#include <windows.h>

#include "engine/graphics/draw_settings.h"
#include "engine/graphics/graphics_state.h"
#include "engine/system/pending_services.h"

// ---- graphics ------------------------------------------------------------------------
int IsDirect3DInUse() { return GraphicsSystem().direct3DInUse; }

