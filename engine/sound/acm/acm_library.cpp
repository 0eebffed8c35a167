// msacm32.dll, loaded by name at sound start-up. The decoders call the eight entry
// points through the AcmFunctions table; the forwarders below convert between the
// engine's records and the Windows ones (the same bytes).
#include <windows.h>
#include <mmsystem.h>
#include <mmreg.h>
#include <msacm.h>

#include <cstring>

#include "engine/sound/sound_acm.h"

// Header() passes the engine's header to Windows by a pointer cast, without copying, so a
// difference in size would let msacm32 read or write past the engine's record.
static_assert(sizeof(AcmStreamHeader) == sizeof(ACMSTREAMHEADER), "ACMSTREAMHEADER layout");
// The forwarders hand their flags to msacm32 untranslated, which works only while the engine's
// constants equal the Windows ones.
static_assert(kAcmFormatSuggestTag == ACM_FORMATSUGGESTF_WFORMATTAG && kAcmOpenNonRealtime == ACM_STREAMOPENF_NONREALTIME &&
                  kAcmConvertBlockAlign == ACM_STREAMCONVERTF_BLOCKALIGN && kAcmSizeSource == ACM_STREAMSIZEF_SOURCE,
              "ACM flag values");

namespace {

using FormatSuggestFn = MMRESULT(WINAPI*)(HACMDRIVER, LPWAVEFORMATEX, LPWAVEFORMATEX, DWORD, DWORD);
using StreamOpenFn = MMRESULT(WINAPI*)(LPHACMSTREAM, HACMDRIVER, LPWAVEFORMATEX, LPWAVEFORMATEX, LPWAVEFILTER,
                                       DWORD_PTR, DWORD_PTR, DWORD);
using StreamCloseFn = MMRESULT(WINAPI*)(HACMSTREAM, DWORD);
using MetricsFn = MMRESULT(WINAPI*)(HACMOBJ, UINT, LPVOID);
using StreamHeaderFn = MMRESULT(WINAPI*)(HACMSTREAM, LPACMSTREAMHEADER, DWORD);
using StreamSizeFn = MMRESULT(WINAPI*)(HACMSTREAM, DWORD, LPDWORD, DWORD);

// A null pointer here means the library is not loaded or lacks that entry point. The forwarders
// test their own pointer before calling and answer kMissing when it is null, so one absent export
// disables only the calls that need it.
struct AcmLibrary {
  HMODULE module;
  FormatSuggestFn formatSuggest;
  StreamOpenFn streamOpen;
  StreamCloseFn streamClose;
  MetricsFn metrics;
  StreamHeaderFn prepareHeader;
  StreamHeaderFn convert;
  StreamHeaderFn unprepareHeader;
  StreamSizeFn streamSize;
};
AcmLibrary g_acm{};

constexpr uint32_t kMissing = MMSYSERR_ERROR;

// The cast drops const because the ACM prototypes take plain pointers even for records that are
// only read.
LPWAVEFORMATEX Wave(const SoundWaveFormat* f) {
  return reinterpret_cast<LPWAVEFORMATEX>(const_cast<SoundWaveFormat*>(f));
}
LPACMSTREAMHEADER Header(AcmStreamHeader* h) { return reinterpret_cast<LPACMSTREAMHEADER>(h); }
HACMSTREAM Stream(AcmStreamId id) { return reinterpret_cast<HACMSTREAM>(id); }

// acmFormatSuggest without a driver opens and closes every installed codec in turn
// until one answers (about 13 ms under Wine), and every ACM sound load asks it once.
// The answer depends only on the bytes asked with, so the last few answers are kept,
// keyed by those bytes: the flags, the destination size, the whole source record and
// the destination record as given (its fields are inputs under the flags).
constexpr int kSuggestEntries = 8;
// Limits both records of a question. A source with 46 extra bytes takes 18 + 46 = 64 and can be
// kept; with 47 it goes to ACM each time.
constexpr uint32_t kSuggestMaxBytes = 64;

// Only the first sourceBytes of source and the first destinationBytes of asked and answer are
// meaningful. What follows may be left over from an earlier entry in the same slot.
struct SuggestEntry {
  uint32_t flags, destinationBytes, sourceBytes;
  uint8_t source[kSuggestMaxBytes];
  uint8_t asked[kSuggestMaxBytes];   // the destination as given
  uint8_t answer[kSuggestMaxBytes];  // the destination as filled
};

// A ring: next is the slot written next and count the number of valid slots. When it is full the
// oldest stored answer is replaced, however recently it was used.
struct SuggestCache {
  SRWLOCK lock = SRWLOCK_INIT;
  SuggestEntry entry[kSuggestEntries];
  int count = 0, next = 0;
};
SuggestCache g_suggest;

// A PCM record may end after its first 16 bytes, before the extra-size field, so that field is
// read only for other formats. A format with 12 extra bytes gives 18 + 12 = 30.
uint32_t SourceBytes(const SoundWaveFormat* source) {
  return source->formatTag == kWaveFormatPcm ? 16 : 18 + uint32_t(source->extraSize);
}

// The sizes are compared before the bytes, so both memcmp calls stay within the part of the entry
// that was filled.
bool SameQuestion(const SuggestEntry& e, const SoundWaveFormat* source, uint32_t sourceBytes,
                  const SoundWaveFormat* destination, uint32_t bytes, uint32_t flags) {
  return e.flags == flags && e.destinationBytes == bytes && e.sourceBytes == sourceBytes &&
         std::memcmp(e.source, source, sourceBytes) == 0 && std::memcmp(e.asked, destination, bytes) == 0;
}

// Copies a kept answer into the destination; false when the question is new.
bool FindSuggestion(const SoundWaveFormat* source, uint32_t sourceBytes, SoundWaveFormat* destination, uint32_t bytes,
                    uint32_t flags) {
  // Lookups may run side by side under the shared lock. The answer is copied before the lock is
  // released, because KeepSuggestion could otherwise overwrite the slot during the copy.
  AcquireSRWLockShared(&g_suggest.lock);
  bool found = false;
  for (int i = 0; i < g_suggest.count && !found; ++i) {
    const SuggestEntry& e = g_suggest.entry[i];
    if (!SameQuestion(e, source, sourceBytes, destination, bytes, flags)) continue;
    std::memcpy(destination, e.answer, bytes);
    found = true;
  }
  ReleaseSRWLockShared(&g_suggest.lock);
  return found;
}

// Both sizes must be at most kSuggestMaxBytes, which FormatSuggest checks. `asked` has to be the
// destination as it was before the ACM call, since ACM fills that record in place and the next
// lookup compares the unfilled form.
void KeepSuggestion(const SoundWaveFormat* source, uint32_t sourceBytes, const uint8_t* asked,
                    const SoundWaveFormat* answer, uint32_t bytes, uint32_t flags) {
  AcquireSRWLockExclusive(&g_suggest.lock);
  SuggestEntry& e = g_suggest.entry[g_suggest.next];
  e.flags = flags;
  e.destinationBytes = bytes;
  e.sourceBytes = sourceBytes;
  std::memcpy(e.source, source, sourceBytes);
  std::memcpy(e.asked, asked, bytes);
  std::memcpy(e.answer, answer, bytes);
  // After slot 7 comes (7 + 1) % 8 = 0, so the ninth answer replaces the first while count stays
  // at 8.
  g_suggest.next = (g_suggest.next + 1) % kSuggestEntries;
  if (g_suggest.count < kSuggestEntries) ++g_suggest.count;
  ReleaseSRWLockExclusive(&g_suggest.lock);
}

// The old bytes remain in the slots, but with count at 0 no lookup reaches them.
void ForgetSuggestions() {
  AcquireSRWLockExclusive(&g_suggest.lock);
  g_suggest.count = g_suggest.next = 0;
  ReleaseSRWLockExclusive(&g_suggest.lock);
}

// Tries the cache first, then asks ACM and keeps a successful answer. Questions with a null or
// oversized record bypass the cache and go straight to ACM, whose result code is returned
// unchanged.
uint32_t FormatSuggest(const SoundWaveFormat* source, SoundWaveFormat* destination, uint32_t bytes, uint32_t flags) {
  if (!g_acm.formatSuggest) return kMissing;
  const uint32_t sourceBytes = source != nullptr ? SourceBytes(source) : 0;
  const bool keepable = source != nullptr && destination != nullptr && sourceBytes <= kSuggestMaxBytes &&
                        bytes <= kSuggestMaxBytes;
  if (keepable && FindSuggestion(source, sourceBytes, destination, bytes, flags)) return MMSYSERR_NOERROR;
  uint8_t asked[kSuggestMaxBytes];
  if (keepable) std::memcpy(asked, destination, bytes);
  const uint32_t r = g_acm.formatSuggest(nullptr, Wave(source), Wave(destination), bytes, flags);
  // Refusals are not kept: they are rare and cost the caller a refused file anyway.
  if (keepable && r == MMSYSERR_NOERROR) KeepSuggestion(source, sourceBytes, asked, destination, bytes, flags);
  return r;
}
// Opens without a particular driver, wave filter or completion callback. If the entry point is
// missing, *stream is left untouched.
uint32_t StreamOpen(AcmStreamId* stream, const SoundWaveFormat* source, const SoundWaveFormat* destination,
                    uint32_t flags) {
  if (!g_acm.streamOpen) return kMissing;
  HACMSTREAM opened = nullptr;
  MMRESULT r = g_acm.streamOpen(&opened, nullptr, Wave(source), Wave(destination), nullptr, 0, 0, flags);
  *stream = reinterpret_cast<AcmStreamId>(opened);
  return r;
}
uint32_t StreamClose(AcmStreamId stream, uint32_t flags) {
  return g_acm.streamClose ? g_acm.streamClose(Stream(stream), flags) : kMissing;
}
uint32_t Metrics(uintptr_t object, uint32_t metric, void* value) {
  return g_acm.metrics ? g_acm.metrics(reinterpret_cast<HACMOBJ>(object), metric, value) : kMissing;
}
// ACM expects a header to be prepared before Convert and unprepared, while the stream is still
// open, before its buffers are freed.
uint32_t Prepare(AcmStreamId stream, AcmStreamHeader* h, uint32_t flags) {
  return g_acm.prepareHeader ? g_acm.prepareHeader(Stream(stream), Header(h), flags) : kMissing;
}
uint32_t Convert(AcmStreamId stream, AcmStreamHeader* h, uint32_t flags) {
  return g_acm.convert ? g_acm.convert(Stream(stream), Header(h), flags) : kMissing;
}
uint32_t Unprepare(AcmStreamId stream, AcmStreamHeader* h, uint32_t flags) {
  return g_acm.unprepareHeader ? g_acm.unprepareHeader(Stream(stream), Header(h), flags) : kMissing;
}
// DWORD and uint32_t are different types on Windows, so the size goes through a local instead of a
// cast pointer.
uint32_t Size(AcmStreamId stream, uint32_t input, uint32_t* output, uint32_t flags) {
  if (!g_acm.streamSize) return kMissing;
  DWORD out = 0;
  MMRESULT r = g_acm.streamSize(Stream(stream), input, &out, flags);
  *output = out;
  return r;
}

// GetProcAddress returns null for a name the DLL does not export, and that null is what the
// forwarders test for. g_acm.module must be set first.
template <typename Fn>
Fn Entry(const char* name) {
  return reinterpret_cast<Fn>(reinterpret_cast<void*>(GetProcAddress(g_acm.module, name)));
}

}  // namespace

// Does nothing while the library is loaded; after a failed load, a later call tries again. Loading
// and unloading change g_acm without a lock, so neither may overlap a call through the table.
void LoadAcmLibrary() {
  if (g_acm.module) return;
  ForgetSuggestions();
  g_acm.module = LoadLibraryA("msacm32.dll");
  if (g_acm.module) {
    g_acm.formatSuggest = Entry<FormatSuggestFn>("acmFormatSuggest");
    g_acm.streamOpen = Entry<StreamOpenFn>("acmStreamOpen");
    g_acm.streamClose = Entry<StreamCloseFn>("acmStreamClose");
    g_acm.metrics = Entry<MetricsFn>("acmMetrics");
    g_acm.prepareHeader = Entry<StreamHeaderFn>("acmStreamPrepareHeader");
    g_acm.convert = Entry<StreamHeaderFn>("acmStreamConvert");
    g_acm.unprepareHeader = Entry<StreamHeaderFn>("acmStreamUnprepareHeader");
    g_acm.streamSize = Entry<StreamSizeFn>("acmStreamSize");
  }
  // The table is installed even when the DLL could not be loaded, so callers get kMissing from the
  // forwarders instead of calling through null pointers.
  SoundAcm() = AcmFunctions{FormatSuggest, StreamOpen, StreamClose, Metrics, Prepare, Convert, Unprepare, Size};
}

// Close streams before this: once g_acm is cleared, StreamClose can no longer reach the DLL. The
// kept answers go too, because the installed codecs may differ at the next load.
void UnloadAcmLibrary() {
  ForgetSuggestions();
  if (g_acm.module) FreeLibrary(g_acm.module);
  g_acm = AcmLibrary{};
  SoundAcm() = AcmFunctions{};
}
