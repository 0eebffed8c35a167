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
  int pageFill = 0;           // with packetsPerPage 0: a page closes once its body holds this
                              // many bytes, so longer packets continue on the next page
  int pictureX = 0;           // the picture's place inside the coded frame
  int pictureY = 0;
  int texturedRows = 0;       // bottom rows of noise that changes every frame (long packets)
  int pixelFormat = 0;        // 0 4:2:0, 2 4:2:2, 3 4:4:4
  bool bars = false;          // left half the frame colour, right half BarColour(frame)
  bool vorbisFirst = false;   // a Vorbis stream whose first page comes before Theora's
  bool withVorbis = false;
  double vorbisSeconds = 0;   // the sound track's length; 0: as long as the picture
};

// The colour of frame i (and of its right bar).
Yuv FrameColour(int frame);
Yuv BarColour(int frame);

std::vector<uint8_t> MakeTheoraMovie(const TheoraSpec& spec);
// Ten frames, a key frame every third, whose packets (noise on the bottom rows) run
// across pages of about 300 bytes.
TheoraSpec SpanningPagesSpec();

// Whole Ogg pages of a file, in order; bytes that start no whole page are passed over.
struct OggPageSpan {
  size_t offset;
  size_t size;
  size_t headerSize;
};
std::vector<OggPageSpan> ListOggPages(const std::vector<uint8_t>& file);
// Pages whose first packet continues from the page before.
int CountContinuedPages(const std::vector<uint8_t>& file);
// Sets every whole page's checksum again after an edit.
void RefreshOggChecksums(std::vector<uint8_t>* file);

// Damaged movies, each a copy of `movie` with fresh checksums:
// the first video packet (a key frame) with its three reserved header bits set, which the
// library rejects (one packet per page); the same for the key frame `frame`;
std::vector<uint8_t> WithRejectedFirstKeyFrame(std::vector<uint8_t> movie);
std::vector<uint8_t> WithRejectedKeyFrame(std::vector<uint8_t> movie, int frame);
// the identification header declaring a coded frame `macroBlocks` x 16 pixels wide;
std::vector<uint8_t> WithDeclaredFrameWidth(std::vector<uint8_t> movie, int macroBlocks);
// `count` junk bytes before page `page`.
std::vector<uint8_t> WithJunkBeforePage(std::vector<uint8_t> movie, size_t page, size_t count);

// The 14-bit fixed-point conversion of one pixel: blue, green, red.
void TheoraRgb(const Yuv& c, int out[3]);
