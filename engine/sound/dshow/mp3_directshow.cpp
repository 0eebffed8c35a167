#include "engine/sound/sound_mp3.h"

int OpenMp3DirectShowConverter(SoundConverter*) { return -1; }
