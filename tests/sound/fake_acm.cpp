#include <cstring>

#include "engine/sound/sound_acm.h"
#include "tests/sound/sound_test_support.h"

int FakeAcm::openStreams = 0;
int FakeAcm::prepareFailures = 0;
Bytes FakeAcm::lastSource;

namespace {

constexpr uint16_t kMp3FormatTag = 0x55;
uintptr_t g_nextId = 1;

// Takes a copy of the source record as msacm32 does: the 18-byte header and, for every
// tag but PCM, the extra bytes its extra-size field announces.
void TakeSource(const SoundWaveFormat* source) {
  size_t bytes = sizeof *source + (source->formatTag == kWaveFormatPcm ? 0 : source->extraSize);
  const auto* p = reinterpret_cast<const uint8_t*>(source);
  FakeAcm::lastSource.assign(p, p + bytes);
}

uint32_t Suggest(const SoundWaveFormat* source, SoundWaveFormat* destination, uint32_t, uint32_t flags) {
  TakeSource(source);
  if (flags != kAcmFormatSuggestTag || destination->formatTag != kWaveFormatPcm) return 1;
  if (source->formatTag == kMp3FormatTag) {
    // MPEG audio "decodes" to 16-bit PCM of the source's shape (the bytes pass through).
    uint16_t align = uint16_t(source->channels * 2);
    *destination = SoundWaveFormat{kWaveFormatPcm, source->channels, source->samplesPerSec,
                                   source->samplesPerSec * align, align, 16, 0};
    return 0;
  }
  if (source->formatTag != kWaveFormatPcm) return 1;  // this codec only passes PCM through
  *destination = *source;
  destination->extraSize = 0;
  return 0;
}
uint32_t Open(AcmStreamId* stream, const SoundWaveFormat* source, const SoundWaveFormat*, uint32_t flags) {
  TakeSource(source);
  if (flags != kAcmOpenNonRealtime) return 1;
  *stream = g_nextId++;
  ++FakeAcm::openStreams;
  return 0;
}
uint32_t Close(AcmStreamId, uint32_t) {
  --FakeAcm::openStreams;
  return 0;
}
uint32_t Prepare(AcmStreamId, AcmStreamHeader* h, uint32_t) {
  if (FakeAcm::prepareFailures > 0) {
    --FakeAcm::prepareFailures;
    return 1;
  }
  return h->structSize == sizeof(AcmStreamHeader) ? 0 : 1;
}
uint32_t Convert(AcmStreamId, AcmStreamHeader* h, uint32_t flags) {
  uint32_t n = h->sourceLength < h->destinationLength ? h->sourceLength : h->destinationLength;
  if (flags == kAcmConvertBlockAlign) n &= ~3u;  // whole 4-byte blocks only
  std::memcpy(h->destination, h->source, n);
  h->sourceLengthUsed = n;
  h->destinationLengthUsed = n;
  return 0;
}
uint32_t Metrics(uintptr_t, uint32_t, void* value) {
  *static_cast<uint32_t*>(value) = 40;  // larger than MPEGLAYER3WAVEFORMAT
  return 0;
}
uint32_t Unprepare(AcmStreamId, AcmStreamHeader*, uint32_t) { return 0; }
uint32_t Size(AcmStreamId, uint32_t input, uint32_t* output, uint32_t flags) {
  *output = flags == kAcmSizeSource ? input + 64 : 0;  // an estimate above the truth
  return 0;
}

}  // namespace

void FakeAcm::Install() {
  SoundAcm() = AcmFunctions{Suggest, Open, Close, Metrics, Prepare, Convert, Unprepare, Size};
}
void FakeAcm::Remove() { SoundAcm() = AcmFunctions{}; }
