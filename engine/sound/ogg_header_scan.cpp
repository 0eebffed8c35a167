// vorbisfile's seekable open keeps one link's decoder set-up in a local while it maps
// the next link, and loses it when that link's headers cannot be read (a file cut or
// damaged in a later link's header pages). Such data is found here first and read
// forward only, where vorbisfile cleans up after itself.
#include "engine/sound/ogg_header_scan.h"

#include <ogg/ogg.h>

#include <cstring>

namespace {

constexpr int kReadBytes = 4096;
// Data without a single page this far in is not Ogg; its walk ends there.
constexpr int64_t kSearchBytes = 64 * 1024;
// Streams whose headers are still incomplete at one time; more counts as damage.
constexpr int kMaxPending = 16;
constexpr int kVorbisHeaders = 3;

bool IsVorbisIdentification(const ogg_page& page) {
  return page.body_len >= 7 && std::memcmp(page.body, "\x01vorbis", 7) == 0;
}

struct HeaderWalk {
  ogg_sync_state sync;
  ogg_stream_state streams[kMaxPending];
  int headers[kMaxPending];
  int pending = 0;
  bool overflow = false;
  bool sawPage = false;

  HeaderWalk() { ogg_sync_init(&sync); }
  ~HeaderWalk() {
    for (int i = 0; i < pending; ++i) ogg_stream_clear(&streams[i]);
    ogg_sync_clear(&sync);
  }
  HeaderWalk(const HeaderWalk&) = delete;
  HeaderWalk& operator=(const HeaderWalk&) = delete;

  void Drop(int i) {
    ogg_stream_clear(&streams[i]);
    --pending;
    if (i == pending) return;
    std::memcpy(&streams[i], &streams[pending], sizeof streams[i]);
    headers[i] = headers[pending];
  }

  int Find(int serial) {
    for (int i = 0; i < pending; ++i) {
      if (streams[i].serialno == serial) return i;
    }
    return -1;
  }

  void Take(ogg_page& page) {
    sawPage = true;
    if (ogg_page_bos(&page) && IsVorbisIdentification(page)) {
      if (pending == kMaxPending) {
        overflow = true;
        return;
      }
      ogg_stream_init(&streams[pending], ogg_page_serialno(&page));
      headers[pending++] = 0;
    }
    int i = Find(ogg_page_serialno(&page));
    if (i < 0 || ogg_stream_pagein(&streams[i], &page) != 0) return;
    ogg_packet packet;
    while (headers[i] < kVorbisHeaders && ogg_stream_packetout(&streams[i], &packet) == 1) ++headers[i];
    if (headers[i] == kVorbisHeaders) Drop(i);
  }
};

}  // namespace

bool VorbisHeadersComplete(const DataStream* s) {
  HeaderWalk walk;
  s->functions.seek(s->handle, 0, 0);
  int64_t total = 0;
  for (;;) {
    char* buffer = ogg_sync_buffer(&walk.sync, kReadBytes);
    if (!buffer) return false;
    size_t got = s->functions.read(buffer, 1, kReadBytes, s->handle);
    if (got > size_t(kReadBytes)) got = 0;
    ogg_sync_wrote(&walk.sync, long(got));
    total += int64_t(got);
    ogg_page page;
    while (ogg_sync_pageout(&walk.sync, &page) == 1) walk.Take(page);
    if (walk.overflow) return false;
    if (got == 0 || (!walk.sawPage && total >= kSearchBytes)) break;
  }
  return walk.pending == 0;
}
