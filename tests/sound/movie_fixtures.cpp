/*
 * Encodes small Ogg Theora movies in memory, optionally with a Vorbis tone, and makes altered
 * copies of them. MakeTheoraMovie paints each frame into three planes, encodes it and puts the
 * packets on pages, either through libogg by packet count or through SpanningPages by byte count.
 * The header pages of both streams come first, then the video pages, then the whole sound track.
 * Functions that change page bodies find their place with ListOggPages and finish with
 * RefreshOggChecksums, because Ogg readers drop a page whose checksum does not match. The video
 * serial number 3 is shared by MakeTheoraMovie, SpanningPages and VideoPacketOffset.
 */
#include "tests/sound/movie_fixtures.h"

#include <ogg/ogg.h>
#include <theora/theoraenc.h>
#include <vorbis/vorbisenc.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <utility>

namespace {

using Bytes = std::vector<uint8_t>;

// Copies at once, since the page only points into the stream's own buffers, which the next libogg
// call on that stream may reuse.
void AppendPage(Bytes* out, const ogg_page& page) {
  out->insert(out->end(), page.header, page.header + page.header_len);
  out->insert(out->end(), page.body, page.body + page.body_len);
}

// Closes pages even when they are short, so the caller decides where a page ends. One libogg call
// gives at most one page, hence the loops.
void Flush(ogg_stream_state* stream, Bytes* out, int fill = 0) {
  ogg_page page;
  if (fill > 0) {
    while (ogg_stream_flush_fill(stream, &page, fill) > 0) AppendPage(out, page);
  } else {
    while (ogg_stream_flush(stream, &page) > 0) AppendPage(out, page);
  }
}

// A mono 22050 Hz Vorbis encoder with its Ogg stream. Call FirstPage, OtherHeaders and Tone in
// that order. The block points at dsp and dsp at info, so an object must stay where it was built.
struct VorbisTrack {
  vorbis_info info;
  vorbis_comment comment;
  vorbis_dsp_state dsp;
  vorbis_block block;
  ogg_stream_state stream;
  ogg_packet headers[3];

  VorbisTrack() {
    vorbis_info_init(&info);
    vorbis_encode_init_vbr(&info, 1, 22050, 0.3f);
    vorbis_comment_init(&comment);
    vorbis_analysis_init(&dsp, &info);
    vorbis_block_init(&dsp, &block);
    ogg_stream_init(&stream, 7);
    // The three packets point into memory that dsp owns, so they are valid only while dsp lives.
    vorbis_analysis_headerout(&dsp, &comment, &headers[0], &headers[1], &headers[2]);
  }
  // The identification header must be alone on the stream's first page, so the page is closed
  // after one packet.
  void FirstPage(Bytes* out) {
    ogg_stream_packetin(&stream, &headers[0]);
    Flush(&stream, out);
  }
  // Flushing here makes the audio start on a fresh page, as the Vorbis mapping for Ogg requires.
  void OtherHeaders(Bytes* out) {
    ogg_stream_packetin(&stream, &headers[1]);
    ogg_stream_packetin(&stream, &headers[2]);
    Flush(&stream, out);
  }
  void Tone(Bytes* out, double seconds) {
    const int total = static_cast<int>(22050 * seconds);
    for (int done = 0; done <= total; done += 1024) {
      const int n = done == total ? 0 : (total - done < 1024 ? total - done : 1024);
      if (n > 0) {
        float** buffer = vorbis_analysis_buffer(&dsp, n);
        // The phase comes from done + i, so the wave runs on smoothly from chunk to chunk. A step
        // of 0.1 radian per sample at 22050 Hz is a tone of about 351 Hz.
        for (int i = 0; i < n; ++i) buffer[0][i] = 0.3f * static_cast<float>(std::sin((done + i) * 0.1));
      }
      vorbis_analysis_wrote(&dsp, n);
      if (n == 0) done = total + 1;
      // One chunk of input may complete no block or several, and a block's packets come out
      // through the bitrate manager, so both levels are drained before more samples go in.
      while (vorbis_analysis_blockout(&dsp, &block) == 1) {
        vorbis_analysis(&block, nullptr);
        vorbis_bitrate_addblock(&block);
        ogg_packet packet;
        while (vorbis_bitrate_flushpacket(&dsp, &packet)) ogg_stream_packetin(&stream, &packet);
      }
    }
    Flush(&stream, out);
  }
  // Cleared in the reverse order of set-up: block and dsp still refer to info, which therefore
  // goes last.
  ~VorbisTrack() {
    ogg_stream_clear(&stream);
    vorbis_block_clear(&block);
    vorbis_dsp_clear(&dsp);
    vorbis_comment_clear(&comment);
    vorbis_info_clear(&info);
  }
};

// What one plane of a frame shows: the frame colour, the bar colour on the right half of
// the picture, and noise on the bottom rows; the padding around the picture is mid-grey.
struct PlaneFill {
  int value, barValue;
  bool bars;
  int left, top, width, height;  // the picture region in this plane's samples
  int texturedRows;              // in this plane's samples
  uint32_t seed;
};

void FillPlane(th_img_plane* plane, const PlaneFill& fill) {
  // Unsigned arithmetic wraps by definition, so a seed gives the same noise on every platform.
  uint32_t noise = fill.seed * 2654435761u + 1;
  for (int y = 0; y < plane->height; ++y)
    for (int x = 0; x < plane->width; ++x) {
      const int px = x - fill.left, py = y - fill.top;
      int value = 128;
      if (px >= 0 && py >= 0 && px < fill.width && py < fill.height) {
        // An odd width gives the extra column to the bar: with width 5 the bar covers columns 2 to
        // 4.
        value = fill.bars && px >= fill.width / 2 ? fill.barValue : fill.value;
        // The generator steps on every picture sample, textured or not. The top 8 bits become the
        // sample value, 0 to 255.
        noise = noise * 1664525u + 1013904223u;
        if (py >= fill.height - fill.texturedRows) value = static_cast<int>(noise >> 24);
      }
      plane->data[y * plane->stride + x] = static_cast<unsigned char>(value);
    }
}

// Pages cut by size rather than by packet: a page closes once its body holds `fill`
// bytes, so a longer packet continues on the next page (split at a 255-byte lacing
// value, as Ogg allows). Page numbers go on from the stream that wrote the headers.
class SpanningPages {
 public:
  SpanningPages(int serial, long pageNumber, int fill) : serial_(serial), pageNumber_(pageNumber), fill_(fill) {}

  // Cuts a packet into lacing values: 600 bytes become 255, 255 and 90, and 510 bytes become 255,
  // 255 and 0, because only a value below 255 ends a packet. With a fill of 300, the 600-byte
  // packet closes a page after 510 bytes and its last 90 go on the next one. The bytes are copied,
  // so the encoder may reuse its packet afterwards.
  void Add(const ogg_packet& packet, Bytes* out) {
    long left = packet.bytes;
    const unsigned char* data = packet.packet;
    int lace = 0;
    do {
      lace = left < 255 ? static_cast<int>(left) : 255;
      segments_.push_back(Segment{lace, lace < 255 ? packet.granulepos : -1});
      body_.insert(body_.end(), data, data + lace);
      data += lace;
      left -= lace;
      // The segment count is stored in one byte, so 255 segments close a page whatever the fill
      // is.
      if (body_.size() >= static_cast<size_t>(fill_) || segments_.size() == 255) Emit(out, false);
    } while (lace == 255);
    eos_ = packet.e_o_s != 0;
  }
  // Writes what is still waiting and marks it as the end of the stream if the last packet added
  // was the final one. Does nothing when no segment is waiting.
  void Finish(Bytes* out) {
    if (!segments_.empty()) Emit(out, eos_);
  }

 private:
  struct Segment {
    int lace;
    int64_t granule;  // -1 unless a packet ends with this segment
  };
  void Emit(Bytes* out, bool last) {
    // A page carries the granule position of the last packet that ends on it. If none ends there
    // it stays -1, which is written as eight 0xFF bytes.
    int64_t granule = -1;
    for (const Segment& s : segments_)
      if (s.lace < 255) granule = s.granule;
    // 27 fixed bytes, then one lacing byte per segment. The zero fill also supplies the version
    // byte; numbers are stored least significant byte first.
    Bytes header(27 + segments_.size());
    std::memcpy(header.data(), "OggS", 4);
    // Flag 1 says the page begins inside a packet, flag 4 that it is the stream's last.
    header[5] = static_cast<uint8_t>((continued_ ? 1 : 0) | (last ? 4 : 0));
    for (int i = 0; i < 8; ++i) header[6 + i] = static_cast<uint8_t>(static_cast<uint64_t>(granule) >> (8 * i));
    for (int i = 0; i < 4; ++i) header[14 + i] = static_cast<uint8_t>(static_cast<uint32_t>(serial_) >> (8 * i));
    for (int i = 0; i < 4; ++i) header[18 + i] = static_cast<uint8_t>(static_cast<uint32_t>(pageNumber_) >> (8 * i));
    header[26] = static_cast<uint8_t>(segments_.size());
    for (size_t i = 0; i < segments_.size(); ++i) header[27 + i] = static_cast<uint8_t>(segments_[i].lace);
    ogg_page page{header.data(), static_cast<long>(header.size()), body_.data(), static_cast<long>(body_.size())};
    // Writes the checksum into header, so it has to come after the other fields are set and before
    // the bytes are copied out.
    ogg_page_checksum_set(&page);
    out->insert(out->end(), header.begin(), header.end());
    out->insert(out->end(), body_.begin(), body_.end());
    // Read before segments_ is cleared; the next page takes its continuation flag from this.
    continued_ = segments_.back().lace == 255;
    ++pageNumber_;
    segments_.clear();
    body_.clear();
  }

  int serial_;
  long pageNumber_;
  int fill_;
  bool continued_ = false;
  bool eos_ = false;
  std::vector<Segment> segments_;
  Bytes body_;
};

// Where video data packet `index` starts in the file, in a movie of one packet per page.
size_t VideoPacketOffset(const Bytes& movie, int index) {
  for (const OggPageSpan& page : ListOggPages(movie)) {
    const size_t body = page.offset + page.headerSize;
    const bool video = movie[page.offset + 14] == 3;  // the fixture's Theora serial number
    if (video && page.size > page.headerSize && (movie[body] & 0x80) == 0 && (movie[page.offset + 5] & 1) == 0 &&
        index-- == 0)
      return body;
  }
  std::abort();
}

}  // namespace

// Luma stays within 30 to 219 and chroma within 90 to 169. Frame 0 is (30, 90, 90) and frame 5,
// which is also the bar of frame 0, is (145, 115, 115).
Yuv FrameColour(int frame) { return Yuv{30 + (frame * 23) % 190, 90 + (frame * 37) % 80, 90 + (frame * 53) % 80}; }
Yuv BarColour(int frame) { return FrameColour(frame + 5); }

// The factors are scaled by 16384, so 19070 stands for about 1.164. For (145, 115, 115), t is
// 2460030 and the results are 123, 165 and 129; the division drops the fraction, and values
// outside 0 to 255 are clamped.
void TheoraRgb(const Yuv& c, int out[3]) {
  auto clamp = [](int v) { return v < 0 ? 0 : (v > 255 ? 255 : v); };
  const int t = 19070 * (c.y - 16);
  out[0] = clamp((t + 33062 * (c.u - 128)) / 16384);
  out[1] = clamp((t - 6406 * (c.u - 128) - 13320 * (c.v - 128)) / 16384);
  out[2] = clamp((t + 26148 * (c.v - 128)) / 16384);
}

std::vector<uint8_t> MakeTheoraMovie(const TheoraSpec& spec) {
  th_info info;
  th_info_init(&info);
  // Theora codes whole 16-pixel blocks, so the frame is rounded up around picture and offset:
  // offset 5 and width 64 give 80.
  info.frame_width = static_cast<ogg_uint32_t>((spec.pictureX + spec.width + 15) & ~15);
  info.frame_height = static_cast<ogg_uint32_t>((spec.pictureY + spec.height + 15) & ~15);
  info.pic_x = static_cast<ogg_uint32_t>(spec.pictureX);
  info.pic_y = static_cast<ogg_uint32_t>(spec.pictureY);
  info.pic_width = static_cast<ogg_uint32_t>(spec.width);
  info.pic_height = static_cast<ogg_uint32_t>(spec.height);
  info.colorspace = TH_CS_UNSPECIFIED;
  info.pixel_fmt = static_cast<th_pixel_fmt>(spec.pixelFormat);
  info.quality = 63;
  info.fps_numerator = static_cast<ogg_uint32_t>(spec.fps);
  info.fps_denominator = 1;
  info.aspect_numerator = info.aspect_denominator = 1;
  // The low 6 bits of a granule position count the frames since the last key frame.
  info.keyframe_granule_shift = 6;
  th_enc_ctx* encoder = th_encode_alloc(&info);
  if (encoder == nullptr) std::abort();
  int keyInterval = spec.keyInterval;
  th_encode_ctl(encoder, TH_ENCCTL_SET_KEYFRAME_FREQUENCY_FORCE, &keyInterval, sizeof(keyInterval));

  Bytes out;
  VorbisTrack* vorbis = spec.withVorbis || spec.vorbisFirst ? new VorbisTrack : nullptr;
  if (vorbis != nullptr && spec.vorbisFirst) vorbis->FirstPage(&out);
  th_comment comment;
  th_comment_init(&comment);
  ogg_stream_state video;
  ogg_stream_init(&video, 3);
  ogg_packet packet;
  bool first = true;
  while (th_encode_flushheader(encoder, &comment, &packet) > 0) {
    ogg_stream_packetin(&video, &packet);
    if (first) {
      Flush(&video, &out);
      // The first pages of all streams must come before any other page, so the sound's first page
      // goes in right behind Theora's.
      if (vorbis != nullptr && !spec.vorbisFirst) vorbis->FirstPage(&out);
      first = false;
    }
  }
  Flush(&video, &out);
  if (vorbis != nullptr) vorbis->OtherHeaders(&out);

  // 4:2:0 halves chroma both ways, 4:2:2 only in width, and 4:4:4 not at all.
  const int cw = spec.pixelFormat == TH_PF_444 ? 1 : 2, ch = spec.pixelFormat == TH_PF_420 ? 2 : 1;
  // Built after the header flush, so video.pageno is already the number of the first data page.
  SpanningPages spanning(3, video.pageno, spec.pageFill);
  std::vector<unsigned char> planes[3];
  th_ycbcr_buffer buffer;
  for (int p = 0; p < 3; ++p) {
    buffer[p].width = static_cast<int>(info.frame_width) / (p ? cw : 1);
    buffer[p].height = static_cast<int>(info.frame_height) / (p ? ch : 1);
    buffer[p].stride = buffer[p].width;
    planes[p].resize(static_cast<size_t>(buffer[p].width) * buffer[p].height);
    // The planes must not be resized after this, since the encoder reads through these pointers
    // for every frame.
    buffer[p].data = planes[p].data();
  }
  int inPage = 0;
  for (int f = 0; f < spec.frames; ++f) {
    const Yuv c = FrameColour(f), b = BarColour(f);
    const int colour[3][2] = {{c.y, b.y}, {c.u, b.u}, {c.v, b.v}};
    for (int p = 0; p < 3; ++p) {
      const int sx = p ? cw : 1, sy = p ? ch : 1;
      // Every chroma sample that any picture pixel uses is the picture's, also where an
      // odd edge or offset shares a sample with the padding.
      const int left = spec.pictureX / sx, top = spec.pictureY / sy;
      // Rounded up while left and top round down: with two pixels per sample, offset 3 and width 5
      // give samples 1 to 3.
      const int right = (spec.pictureX + spec.width + sx - 1) / sx, bottom = (spec.pictureY + spec.height + sy - 1) / sy;
      FillPlane(&buffer[p], PlaneFill{colour[p][0], colour[p][1], spec.bars, left, top, right - left, bottom - top,
                                      spec.texturedRows / sy, static_cast<uint32_t>(f * 3 + p)});
    }
    if (th_encode_ycbcr_in(encoder, buffer) != 0) std::abort();
    // The second argument marks the final frame, which sets the end-of-stream flag on its packet.
    while (th_encode_packetout(encoder, f == spec.frames - 1, &packet) > 0) {
      if (spec.packetsPerPage == 0) {
        spanning.Add(packet, &out);
        continue;
      }
      ogg_stream_packetin(&video, &packet);
      if (++inPage == spec.packetsPerPage) {
        Flush(&video, &out);
        inPage = 0;
      }
    }
  }
  // Writes a last page with fewer packets than asked for: 12 frames at 5 per page give 5, 5 and 2.
  // Of this flush and Finish, the one whose paging was not chosen has nothing to write.
  Flush(&video, &out);
  spanning.Finish(&out);
  if (vorbis != nullptr)
    vorbis->Tone(&out, spec.vorbisSeconds > 0 ? spec.vorbisSeconds : static_cast<double>(spec.frames) / spec.fps);
  delete vorbis;
  ogg_stream_clear(&video);
  th_comment_clear(&comment);
  th_encode_free(encoder);
  return out;
}

TheoraSpec SpanningPagesSpec() {
  TheoraSpec spec;
  spec.frames = 10;
  spec.keyInterval = 3;
  // Zero selects SpanningPages; pageFill has an effect only then.
  spec.packetsPerPage = 0;
  spec.pageFill = 300;
  spec.texturedRows = 8;
  return spec;
}

// Goes by the "OggS" mark and the lengths, not by checksums, so edited pages are still found.
// Lacing values 255 and 45 give a 29-byte header and a 329-byte page. A page that would run past
// the end is not listed, and the search goes on one byte later.
std::vector<OggPageSpan> ListOggPages(const Bytes& file) {
  std::vector<OggPageSpan> pages;
  size_t at = 0;
  while (at + 27 <= file.size()) {
    if (std::memcmp(&file[at], "OggS", 4) != 0) {
      ++at;
      continue;
    }
    const size_t header = 27 + file[at + 26];
    size_t body = 0;
    for (size_t i = 27; i < header && at + i < file.size(); ++i) body += file[at + i];
    if (at + header + body > file.size()) {
      ++at;
      continue;
    }
    pages.push_back(OggPageSpan{at, header + body, header});
    at += header + body;
  }
  return pages;
}

int CountContinuedPages(const Bytes& file) {
  int count = 0;
  for (const OggPageSpan& page : ListOggPages(file)) count += file[page.offset + 5] & 1;
  return count;
}

void RefreshOggChecksums(Bytes* file) {
  for (const OggPageSpan& span : ListOggPages(*file)) {
    unsigned char* start = file->data() + span.offset;
    // The page points into the file itself, so the new checksum lands in place.
    ogg_page page{start, static_cast<long>(span.headerSize), start + span.headerSize,
                  static_cast<long>(span.size - span.headerSize)};
    ogg_page_checksum_set(&page);
  }
}

Bytes WithRejectedFirstKeyFrame(Bytes movie) { return WithRejectedKeyFrame(std::move(movie), 0); }

// `frame` counts all frames, not just key frames: with a key frame every 4, the choices are 0, 4,
// 8 and so on, and another number aborts.
Bytes WithRejectedKeyFrame(Bytes movie, int frame) {
  const size_t packet = VideoPacketOffset(movie, frame);
  if ((movie[packet] & 0x40) != 0) std::abort();  // not a key frame
  // Frame header: data bit, frame type, then qi values (6 bits each, a more-flag after
  // each of the first two); a key frame then has three reserved bits that must be 0.
  size_t bit = 2 + 6;
  auto read1 = [&] {
    const int value = (movie[packet + bit / 8] >> (7 - bit % 8)) & 1;
    ++bit;
    return value;
  };
  if (read1()) {
    bit += 6;
    if (read1()) bit += 6;
  }
  // With one qi value the reserved bits are 9 to 11, with two 16 to 18, with three 22 to 24. The
  // last case crosses a byte, so the position is worked out for each bit.
  for (int i = 0; i < 3; ++i, ++bit) movie[packet + bit / 8] |= static_cast<uint8_t>(0x80 >> (bit % 8));
  RefreshOggChecksums(&movie);
  return movie;
}

// Edits the first page of the file, so Theora's stream has to come first. For 300 macro blocks the
// bytes are 0x01 and 0x2C, which is 4800 pixels.
Bytes WithDeclaredFrameWidth(Bytes movie, int macroBlocks) {
  const OggPageSpan first = ListOggPages(movie).front();
  // The identification header: "\x80theora", three version bytes, then the width in
  // macro blocks (16 bits, most significant first).
  const size_t at = first.offset + first.headerSize + 10;
  movie[at] = static_cast<uint8_t>(macroBlocks >> 8);
  movie[at + 1] = static_cast<uint8_t>(macroBlocks);
  RefreshOggChecksums(&movie);
  return movie;
}

Bytes WithJunkBeforePage(Bytes movie, size_t page, size_t count) {
  const size_t at = ListOggPages(movie).at(page).offset;
  Bytes junk(count);
  // The values run from 7 to 211 in steps of 17 and miss the letter O, so the junk cannot contain
  // an "OggS" mark. No page changes, so the checksums stay right.
  for (size_t i = 0; i < count; ++i) junk[i] = static_cast<uint8_t>(0x11 * (i % 13) + 7);
  movie.insert(movie.begin() + static_cast<long>(at), junk.begin(), junk.end());
  return movie;
}
