// Natively there is no DirectShow: that MP3 road always refuses.
#include "engine/sound/sound_mp3.h"

int OpenMp3DirectShowConverter(SoundConverter*) { return -1; }
