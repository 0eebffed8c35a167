/*
 * Turns samples of a DirectSound play cursor into a running byte count, and keeps a record of how
 * far apart those samples were. The constructor fixes the starting cursor, each later look adds
 * the distance moved round the ring, and the stop trace sets that count against a device limit and
 * a wall-clock limit. Gap lengths flow through a shared LookGaps to the judging loop, which holds
 * back a try's test failures until it knows whether the count could be relied on.
 */
#include "tests/sound/device_trace_wine.h"

#include <windows.h>
#include <mmsystem.h>
#include <dsound.h>
#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <string>

#include "engine/sound/sound_play.h"

namespace {

// The performance counter resolves the gaps of a few milliseconds measured here, which
// GetTickCount is too coarse for.
double NowMs() {
  LARGE_INTEGER frequency, now;
  QueryPerformanceFrequency(&frequency);
  QueryPerformanceCounter(&now);
  return double(now.QuadPart) * 1000.0 / double(frequency.QuadPart);
}

// The ring's length in time at the buffer's nominal rate (its frequency, else its
// format's), 0 when neither can be read.
double RingLengthMs(IDirectSoundBuffer* buffer, uint32_t ringBytes) {
  WAVEFORMATEX format{};
  if (buffer->GetFormat(&format, sizeof format, nullptr) != DS_OK || format.nBlockAlign == 0) return 0;
  DWORD hz = 0;
  // At 22050 Hz with 2-byte blocks, a ring of 44100 bytes lasts 1000 ms.
  double bytesPerSec = buffer->GetFrequency(&hz) == DS_OK && hz ? double(hz) * format.nBlockAlign
                                                                 : double(format.nAvgBytesPerSec);
  return bytesPerSec > 0 ? ringBytes * 1000.0 / bytesPerSec : 0;
}

}  // namespace

DevicePlayTrace::DevicePlayTrace(IDirectSoundBuffer* buffer, uint32_t ringBytes, int64_t from, LookGaps* gaps)
    : buffer_(buffer), ring_(ringBytes), ringMs_(RingLengthMs(buffer, ringBytes)), gaps_(gaps) {
  // Set before the first read, so that a trace given `from` has a start for its first gap.
  lastReadFromMs_ = NowMs();
  uint32_t now = 0;
  bool ok = false;
  if (from < 0) Read(&now, &ok);
  last_ = from < 0 ? now : uint32_t(from);
  // Several traces may share one LookGaps; the shortest ring is kept because it wraps soonest,
  // with 0 meaning none reported yet.
  if (gaps_ && ringMs_ > 0) gaps_->ringMs = gaps_->ringMs > 0 ? std::min(gaps_->ringMs, ringMs_) : ringMs_;
}

// Reads the cursor and times the gap since the last read.
void DevicePlayTrace::Read(uint32_t* cursor, bool* ok) {
  const double before = NowMs();
  DWORD now = 0;
  *ok = buffer_->GetCurrentPosition(&now, nullptr) == DS_OK;
  // Runs from before the previous good read to after this one, so it is never shorter than the
  // time between the two cursor samples.
  const double gap = NowMs() - lastReadFromMs_;
  *cursor = now;
  // A failed read leaves the start time alone, so the next good read's gap spans the failure too.
  if (!*ok) return;
  lastReadFromMs_ = before;
  longestGapMs_ = std::max(longestGapMs_, gap);
  if (gaps_) gaps_->longestMs = std::max(gaps_->longestMs, gap);
}

void DevicePlayTrace::Look() {
  uint32_t now = 0;
  bool ok = false;
  Read(&now, &ok);
  if (!ok) return;
  // With a ring of 1000, going from 900 to 100 adds 1000 - 900 + 100 = 200. An unchanged cursor
  // adds 0, which is also what a full revolution would give.
  bytes_ += now >= last_ ? now - last_ : ring_ - last_ + now;
  last_ = now;
}

void DevicePlayTrace::LookFor(uint32_t ms) {
  const DWORD started = GetTickCount();
  // The unsigned difference stays right when the tick count wraps past zero.
  while (GetTickCount() - started < ms) {
    Sleep(2);
    Look();
  }
}

SoundStopTrace TraceUntilStopped(int sound, DevicePlayTrace* trace, uint64_t deviceLimitBytes, uint32_t wallLimitMs,
                                 bool (*done)(void*), void* doneContext) {
  SoundStopTrace out;
  const DWORD started = GetTickCount();
  while (trace->Bytes() <= deviceLimitBytes && GetTickCount() - started < wallLimitMs) {
    // The status first: a cursor read after the stop may already stand elsewhere.
    const bool playing = done ? !done(doneContext) : CheckSoundHandlePlaying(sound) == 1;
    if (!playing) {
      // Progress made since the last look is not added to `deviceBytes`.
      out.stopped = true;
      break;
    }
    trace->Look();
    Sleep(2);
  }
  out.deviceBytes = trace->Bytes();
  return out;
}

void JudgeOnSteadyTraces(const char* what, const std::function<void(LookGaps*)>& attempt, int tries) {
  std::string gapsSeen;
  for (int i = 1; i <= tries; ++i) {
    LookGaps gaps;
    ::testing::TestPartResultArray failures;
    {
      ::testing::ScopedFakeTestPartResultReporter hold(
          ::testing::ScopedFakeTestPartResultReporter::INTERCEPT_ONLY_CURRENT_THREAD, &failures);
      // Failures raised on this thread land in `failures`; the reporter's scope ends before they
      // are reported again below, or they would be caught a second time.
      attempt(&gaps);
    }
    const bool setAside = gaps.CouldHideAWrap();
    std::printf("%s, try %d: longest look gap of the device trace %.1f ms (ring %.0f ms)%s\n", what, i,
                gaps.longestMs, gaps.ringMs, setAside ? ": a wrap could hide in it, the try is not judged" : "");
    // A judged try ends the loop whether it passed or failed, so a real failure is not retried
    // away.
    if (!setAside) {
      for (int f = 0; f < failures.size(); ++f) {
        const ::testing::TestPartResult& r = failures.GetTestPartResult(f);
        // Reported again, the failure gets the scoped traces of the moment once more.
        std::string message = r.message();
        // Without that marker `find` gives npos and the whole message is kept.
        message = message.substr(0, message.find("\nGoogle Test trace:"));
        // Fatal failures come back as nonfatal ones, so the caller carries on after them.
        ADD_FAILURE_AT(r.file_name() ? r.file_name() : "?", r.line_number()) << message;
      }
      return;
    }
    for (int f = 0; f < failures.size(); ++f) {
      const ::testing::TestPartResult& r = failures.GetTestPartResult(f);
      std::string message = r.message();
      // Keeps each set-aside failure on one line of the log.
      std::replace(message.begin(), message.end(), '\n', ' ');
      std::printf("  set aside: %s:%d: %s\n", r.file_name() ? r.file_name() : "?", r.line_number(), message.c_str());
    }
    char gap[64];
    std::snprintf(gap, sizeof gap, "%s%.0f ms", gapsSeen.empty() ? "" : ", ", gaps.longestMs);
    gapsSeen += gap;
  }
  ADD_FAILURE() << what << ": every one of " << tries << " tries had a look gap in the device trace that a wrap of "
                << "its ring could hide in (longest gaps " << gapsSeen << "; a gap of half the ring's length "
                << "counts): the trace could not judge the engine on this machine";
}
