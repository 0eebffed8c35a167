// A page walk over Ogg data that tells whether every Vorbis stream that begins in it
// has its three header packets whole, before vorbisfile is asked to map the links.
#pragma once

#include "engine/system/stream.h"

// True also for data in which no Ogg page turns up early (vorbisfile refuses it
// itself). The stream is left at an unspecified position.
bool VorbisHeadersComplete(const DataStream* stream);
