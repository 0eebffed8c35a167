// DirectSound on the PulseAudio null sink: a secondary buffer holding a 440 Hz tone
// plays and its play cursor advances. With an argument it keeps playing that many
// milliseconds, so a recording of the sink's monitor can measure the tone.
#include <windows.h>
#include <mmsystem.h>
#include <mmreg.h>
#include <dsound.h>

#include <cmath>
#include <cstdlib>
#include <vector>

#include "tests/support/test_exit.h"

namespace {

// Fills a 16-bit mono buffer with a sine wave, loops it through DirectSound and checks that it
// reports itself playing and that its cursor has moved. main sets the play time from the command
// line before the tests run, and the test sleeps that long between its two cursor readings.
int g_playMilliseconds = 400;

using CreateFn = HRESULT(WINAPI*)(LPCGUID, LPDIRECTSOUND8*, LPUNKNOWN);

TEST(DirectSound, ToneBufferPlaysAndItsCursorAdvances) {
  WNDCLASSA wc{};
  wc.lpfnWndProc = DefWindowProcA;
  wc.hInstance = GetModuleHandleA(nullptr);
  wc.lpszClassName = "KorvexSoundProof";
  RegisterClassA(&wc);
  HWND hwnd = CreateWindowA(wc.lpszClassName, "proof", WS_POPUP, 0, 0, 16, 16, nullptr, nullptr, wc.hInstance, nullptr);
  ASSERT_NE(hwnd, nullptr);

  HMODULE module = LoadLibraryA("dsound.dll");
  ASSERT_NE(module, nullptr);
  auto create = reinterpret_cast<CreateFn>(reinterpret_cast<void*>(GetProcAddress(module, "DirectSoundCreate8")));
  ASSERT_NE(create, nullptr);
  IDirectSound8* sound = nullptr;
  ASSERT_EQ(create(nullptr, &sound, nullptr), DS_OK);
  ASSERT_EQ(sound->SetCooperativeLevel(hwnd, DSSCL_PRIORITY), DS_OK);

  const int rate = 44100, seconds = 2;
  WAVEFORMATEX format{};
  format.wFormatTag = WAVE_FORMAT_PCM;
  format.nChannels = 1;
  format.nSamplesPerSec = rate;
  format.wBitsPerSample = 16;
  format.nBlockAlign = 2;
  format.nAvgBytesPerSec = rate * 2;
  DSBUFFERDESC desc{};
  desc.dwSize = sizeof desc;
  // DSBCAPS_GLOBALFOCUS keeps the buffer audible without input focus; the window here is created
  // without WS_VISIBLE.
  desc.dwFlags = DSBCAPS_GETCURRENTPOSITION2 | DSBCAPS_GLOBALFOCUS;
  // Two seconds of 2-byte samples take 44100 * 2 * 2 = 176400 bytes. The tone completes 880 whole
  // cycles in them, so the loop has no jump at its seam.
  desc.dwBufferBytes = rate * 2 * seconds;
  desc.lpwfxFormat = &format;
  IDirectSoundBuffer* buffer = nullptr;
  ASSERT_EQ(sound->CreateSoundBuffer(&desc, &buffer, nullptr), DS_OK);

  void* p1 = nullptr;
  void* p2 = nullptr;
  DWORD n1 = 0, n2 = 0;
  ASSERT_EQ(buffer->Lock(0, desc.dwBufferBytes, &p1, &n1, &p2, &n2, 0), DS_OK);
  auto* samples = static_cast<short*>(p1);
  // Locking the whole buffer from offset 0 does not wrap, so p1 covers all of it and p2 has
  // nothing to fill.
  for (DWORD i = 0; i < n1 / 2; ++i)
    samples[i] = static_cast<short>(12000 * std::sin(2 * 3.14159265358979 * 440.0 * i / rate));
  buffer->Unlock(p1, n1, p2, n2);

  ASSERT_EQ(buffer->Play(0, 0, DSBPLAY_LOOPING), DS_OK);
  DWORD first = 0, write = 0;
  buffer->GetCurrentPosition(&first, &write);
  Sleep(g_playMilliseconds);
  DWORD later = 0;
  buffer->GetCurrentPosition(&later, &write);
  DWORD status = 0;
  buffer->GetStatus(&status);
  EXPECT_TRUE(status & DSBSTATUS_PLAYING);
  // The cursor wraps to 0 at the buffer's end, so later may be smaller than first; only inequality
  // is tested.
  EXPECT_NE(later, first) << "the play cursor did not move";
  buffer->Stop();

  buffer->Release();
  sound->Release();
  DestroyWindow(hwnd);
}

}  // namespace

int main(int argc, char** argv) {
  testing::InitGoogleTest(&argc, argv);
  // InitGoogleTest has already taken its own flags out of argv, so argv[1] is the first argument
  // left over.
  if (argc > 1) g_playMilliseconds = std::atoi(argv[1]);
  return TestExitCode(RUN_ALL_TESTS());
}
