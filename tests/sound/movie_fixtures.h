// Movie fixtures made here with libtheoraenc (and libvorbisenc for a sound track):
// small Ogg Theora files whose every frame is one known colour, or two bars.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

struct Yuv {
  int y, u, v;
};

struct TheoraSpec {
  int width = 64;
  int height = 48;
  int frames = 12;
  int fps = 10;
  int keyInterval = 4;        // a key frame every n frames
  int packetsPerPage = 2;     // 0: pages cut by `pageFill` bytes instead
  int pageFill = 0;           // with packetsPerPage 0: flush pages at about this many bytes
  int pixelFormat = 0;        // 0 4:2:0, 2 4:2:2, 3 4:4:4
  bool bars = false;          // left half the frame colour, right half BarColour(frame)
  bool vorbisFirst = false;   // a Vorbis stream whose first page comes before Theora's
  bool withVorbis = false;
};

// The colour of frame i (and of its right bar).
Yuv FrameColour(int frame);
Yuv BarColour(int frame);

std::vector<uint8_t> MakeTheoraMovie(const TheoraSpec& spec);

// The 14-bit fixed-point conversion of one pixel: blue, green, red.
void TheoraRgb(const Yuv& c, int out[3]);
