// The pixel-image handle table (kind 11). The game creates none; shut-down empties it.
#include <cstring>

#include "engine/image/pixel_image.h"
#include "engine/system/memory.h"

namespace {

// Keeps pixel images in a fixed table of slots and hands out integers that name them. A handle
// packs the slot in bits 0 to 15, a check number in bits 16 to 26 and the type in bits 27 to 30;
// every lookup compares all three with the table. Creation takes over the caller's pixels, and
// deletion frees them together with the record.
constexpr int kHandleType = 11;
constexpr int kMaxHandles = 8192;
// Stays below 2048, so a check number never spills into the type bits.
constexpr int kMaxCheck = 2046;

struct PixelImageRecord {
  PixelImage image;
  int check;
};

struct PixelImageTable {
  PixelImageRecord* records[kMaxHandles];
  int liveCount;
  // One past the highest used slot; slots below it may be empty.
  int areaEnd;
  int nextCheck;
};

PixelImageTable g_table;

// Slot 3 with check 5 gives 0x5805 in the upper half, so the handle is 0x58050003.
int MakeHandle(int slot, int check) { return slot | ((check | (kHandleType << 11)) << 16); }

PixelImageRecord* Lookup(int handle, int* slotOut) {
  if (handle < 0) return nullptr;
  if (((handle >> 27) & 0xF) != kHandleType) return nullptr;
  int slot = handle & 0xFFFF;
  if (slot >= kMaxHandles) return nullptr;
  PixelImageRecord* record = g_table.records[slot];
  if (!record) return nullptr;
  // Refuses an old handle whose slot has since been given to an image with another check number.
  if ((record->check << 16) != (handle & 0x07FF0000)) return nullptr;
  *slotOut = slot;
  return record;
}

}  // namespace

int CreatePixelImageHandle(PixelImage* image) {
  if (g_table.liveCount >= kMaxHandles) return -1;
  int slot = g_table.areaEnd;
  // New slots are appended first; gaps are searched only once the end has reached the table's
  // limit.
  if (slot == kMaxHandles) {
    slot = 0;
    while (slot < kMaxHandles && g_table.records[slot]) ++slot;
    if (slot == kMaxHandles) return -1;
  }
  auto* record = static_cast<PixelImageRecord*>(AllocMemZeroed(sizeof(PixelImageRecord), "", 0));
  if (!record) return -1;
  record->image = *image;
  // The pixels now belong to the record, so the caller's copy must not free them.
  std::memset(image, 0, sizeof(*image));
  record->check = g_table.nextCheck;
  g_table.nextCheck = g_table.nextCheck + 1 > kMaxCheck ? 0 : g_table.nextCheck + 1;
  g_table.records[slot] = record;
  ++g_table.liveCount;
  if (slot == g_table.areaEnd) ++g_table.areaEnd;
  return MakeHandle(slot, record->check);
}

PixelImage* GetPixelImageFromHandle(int handle) {
  int slot = 0;
  PixelImageRecord* record = Lookup(handle, &slot);
  return record ? &record->image : nullptr;
}

int DeletePixelImageHandle(int handle) {
  int slot = 0;
  PixelImageRecord* record = Lookup(handle, &slot);
  if (!record) return -1;
  FreePixelImage(&record->image);
  --g_table.liveCount;
  if (slot == g_table.areaEnd - 1) {
    // The slot itself is still filled here, so the search for the new end starts below it.
    int end = slot;
    while (end > 0 && !g_table.records[end - 1]) --end;
    g_table.areaEnd = g_table.liveCount == 0 ? 0 : end;
  }
  FreeMem(record);
  g_table.records[slot] = nullptr;
  return 0;
}

int DeleteAllPixelImageHandles() {
  // Counts down because each deletion can lower areaEnd.
  for (int slot = g_table.areaEnd - 1; slot >= 0; --slot) {
    PixelImageRecord* record = g_table.records[slot];
    if (record) DeletePixelImageHandle(MakeHandle(slot, record->check));
  }
  return 0;
}

int EndPixelImageHandles() { return DeleteAllPixelImageHandles(); }
