// What the graphics layer calls in the Windows back-end of the system core.
#include "engine/graphics/graphics_seams.h"
#include "engine/system/main_window.h"
#include "engine/system/message_pump.h"

int SeamWaitWhileInactive() {
  WaitWhileInactive();
  return 0;
}

int SeamEnableDesktopComposition(int on) { return EnableDesktopComposition(on); }
