#include "tests/sound/movie_fixtures.h"

#include <ogg/ogg.h>
#include <theora/theoraenc.h>
#include <vorbis/vorbisenc.h>

#include <cmath>
#include <cstdlib>
#include <cstring>

namespace {

using Bytes = std::vector<uint8_t>;

void AppendPage(Bytes* out, const ogg_page& page) {
  out->insert(out->end(), page.header, page.header + page.header_len);
  out->insert(out->end(), page.body, page.body + page.body_len);
}

void Flush(ogg_stream_state* stream, Bytes* out, int fill = 0) {
  ogg_page page;
  if (fill > 0) {
    while (ogg_stream_flush_fill(stream, &page, fill) > 0) AppendPage(out, page);
  } else {
    while (ogg_stream_flush(stream, &page) > 0) AppendPage(out, page);
  }
}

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
    vorbis_analysis_headerout(&dsp, &comment, &headers[0], &headers[1], &headers[2]);
  }
  void FirstPage(Bytes* out) {
    ogg_stream_packetin(&stream, &headers[0]);
    Flush(&stream, out);
  }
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
        for (int i = 0; i < n; ++i) buffer[0][i] = 0.3f * static_cast<float>(std::sin((done + i) * 0.1));
      }
      vorbis_analysis_wrote(&dsp, n);
      if (n == 0) done = total + 1;
      while (vorbis_analysis_blockout(&dsp, &block) == 1) {
        vorbis_analysis(&block, nullptr);
        vorbis_bitrate_addblock(&block);
        ogg_packet packet;
        while (vorbis_bitrate_flushpacket(&dsp, &packet)) ogg_stream_packetin(&stream, &packet);
      }
    }
    Flush(&stream, out);
  }
  ~VorbisTrack() {
    ogg_stream_clear(&stream);
    vorbis_block_clear(&block);
    vorbis_dsp_clear(&dsp);
    vorbis_comment_clear(&comment);
    vorbis_info_clear(&info);
  }
};

void FillPlane(th_img_plane* plane, int value, int barValue, bool bars) {
  for (int y = 0; y < plane->height; ++y)
    for (int x = 0; x < plane->width; ++x)
      plane->data[y * plane->stride + x] = static_cast<unsigned char>(bars && x >= plane->width / 2 ? barValue : value);
}

}  // namespace

Yuv FrameColour(int frame) { return Yuv{30 + (frame * 23) % 190, 90 + (frame * 37) % 80, 90 + (frame * 53) % 80}; }
Yuv BarColour(int frame) { return FrameColour(frame + 5); }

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
  info.frame_width = static_cast<ogg_uint32_t>((spec.width + 15) & ~15);
  info.frame_height = static_cast<ogg_uint32_t>((spec.height + 15) & ~15);
  info.pic_width = static_cast<ogg_uint32_t>(spec.width);
  info.pic_height = static_cast<ogg_uint32_t>(spec.height);
  info.colorspace = TH_CS_UNSPECIFIED;
  info.pixel_fmt = static_cast<th_pixel_fmt>(spec.pixelFormat);
  info.quality = 63;
  info.fps_numerator = static_cast<ogg_uint32_t>(spec.fps);
  info.fps_denominator = 1;
  info.aspect_numerator = info.aspect_denominator = 1;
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
      if (vorbis != nullptr && !spec.vorbisFirst) vorbis->FirstPage(&out);
      first = false;
    }
  }
  Flush(&video, &out);
  if (vorbis != nullptr) vorbis->OtherHeaders(&out);

  const int cw = spec.pixelFormat == TH_PF_444 ? 1 : 2, ch = spec.pixelFormat == TH_PF_420 ? 2 : 1;
  std::vector<unsigned char> planes[3];
  th_ycbcr_buffer buffer;
  for (int p = 0; p < 3; ++p) {
    buffer[p].width = static_cast<int>(info.frame_width) / (p ? cw : 1);
    buffer[p].height = static_cast<int>(info.frame_height) / (p ? ch : 1);
    buffer[p].stride = buffer[p].width;
    planes[p].resize(static_cast<size_t>(buffer[p].width) * buffer[p].height);
    buffer[p].data = planes[p].data();
  }
  int inPage = 0;
  for (int f = 0; f < spec.frames; ++f) {
    const Yuv c = FrameColour(f), b = BarColour(f);
    FillPlane(&buffer[0], c.y, b.y, spec.bars);
    FillPlane(&buffer[1], c.u, b.u, spec.bars);
    FillPlane(&buffer[2], c.v, b.v, spec.bars);
    if (th_encode_ycbcr_in(encoder, buffer) != 0) std::abort();
    while (th_encode_packetout(encoder, f == spec.frames - 1, &packet) > 0) {
      ogg_stream_packetin(&video, &packet);
      if (spec.packetsPerPage > 0 && ++inPage == spec.packetsPerPage) {
        Flush(&video, &out);
        inPage = 0;
      } else if (spec.packetsPerPage == 0) {
        Flush(&video, &out, spec.pageFill);
      }
    }
  }
  Flush(&video, &out);
  if (vorbis != nullptr) vorbis->Tone(&out, static_cast<double>(spec.frames) / spec.fps);
  delete vorbis;
  ogg_stream_clear(&video);
  th_comment_clear(&comment);
  th_encode_free(encoder);
  return out;
}
