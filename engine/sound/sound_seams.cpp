#include "engine/sound/sound_seams.h"
