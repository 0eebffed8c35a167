/*
 * Turns the names in the resource tables into engine handles and plays the music and effects
 * behind them. RcLoader takes one table row per call, keeps a next index for each table and writes
 * the handles where the row points; the free functions search for a file that loads. A graphics
 * restore sends the image rows down the same path again. CurrentBgm is shared by PlayBgm, which
 * replaces it, and ApplyBgmVolume, which reads it. TheApplication must be set before sounds are
 * loaded or played.
 */
#include "game/framework/rc_loader.h"

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <new>
#include <vector>

#include "engine/korvex.h"
#include "game/framework/application.h"

namespace Framework::Rc {

namespace {

constexpr const char* kResourceFolder = "Resource";
// Tried in this order, and the first file that loads wins. The empty entry gives a path ending in
// a bare dot.
constexpr const char* kImageExtensions[] = {"img", "bmp", "gif", "png", "jpg", "", "jpeg"};
// First two bytes of BMP, GIF, JPEG and PNG files, tried on an inverted file.
constexpr unsigned char kHeaderCandidates[][2] = {{0x42, 0x4D}, {0x47, 0x49}, {0xFF, 0xD8}, {0x89, 0x50}};

struct SoundExtension {
  const char* extension;
  int32_t kind;
};
constexpr SoundExtension kSoundExtensions[] = {{"wav", kResourceSound}, {"mp3", kResourceSound}, {"mid", kResourceMusic}};

constexpr int kSoundBufferCount = 3;
constexpr int kPathSize = 260;

// Resource/<folder>/<name>.<extension>; false when it does not fit.
bool MakeResourcePath(char (&path)[kPathSize], const char* folder, const char* name, const char* extension) {
  const int n = std::snprintf(path, sizeof(path), "%s/%s/%s.%s", kResourceFolder, folder, name, extension);
  // snprintf returns the length the whole path needs, so 260 or more means it was cut; 260 itself
  // leaves no room for the terminator.
  return n >= 0 && n < kPathSize;
}

void CopyHandles(ImageCell* cells, const std::vector<int>& handles) {
  for (size_t i = 0; i < handles.size(); ++i) cells[i].graphic = handles[i];
}

// The whole file in memory, read straight from the disk; empty when it cannot be read.
std::vector<unsigned char> ReadWholeFile(const char* path) {
  std::vector<unsigned char> bytes;
  std::unique_ptr<FILE, int (*)(FILE*)> file(std::fopen(path, "rb"), &std::fclose);
  if (!file || std::fseek(file.get(), 0, SEEK_END) != 0) return bytes;
  const long length = std::ftell(file.get());
  if (length <= 0 || std::fseek(file.get(), 0, SEEK_SET) != 0) return bytes;
  bytes.resize(static_cast<size_t>(length));
  // A partial read is thrown away, so callers see either the whole file or nothing.
  if (std::fread(bytes.data(), 1, bytes.size(), file.get()) != bytes.size()) bytes.clear();
  return bytes;
}

void StopSoundResource(const SoundResource& sound) {
  if (sound.resourceKind == kResourceSound) StopSoundHandle(sound.resourceHandle);
  if (sound.resourceKind == kResourceMusic) StopMusicHandle(sound.resourceHandle);
}

}  // namespace

SoundResource CurrentBgm = {-1, kResourceNone};

namespace {

RcLoader* g_loader = nullptr;

void DestroyRcLoaderAtExit() {
  delete g_loader;
  g_loader = nullptr;
}

}  // namespace

RcLoader* RcLoader::GetInstance() {
  if (!g_loader) {
    g_loader = new RcLoader();
    RegisterRestoreFunction(&RcLoader::OnGraphicsRestore);
    std::atexit(&DestroyRcLoaderAtExit);
  }
  return g_loader;
}

RcLoader::~RcLoader() = default;

int RcLoader::OnGraphicsRestore() {
  DeleteAllGraphics();
  return GetInstance()->ReloadAllImages();
}

int RcLoader::ReloadAllImages() {
  // A restore before the first image load has nothing to bring back and must not start the loading
  // early.
  if (!imagesStarted) return 0;
  int result = 0;
  // Passing the row moves nextImage along, so a pass without failures leaves it at imageCount and
  // a half-done loading counts as finished.
  for (int row = 0; row < imageCount; ++row) result = LoadNextImage(row);
  return result;
}

int RcLoader::LoadNextImage(int row) {
  imagesStarted = true;
  loadFailed = false;
  failedName[0] = '\0';
  if (row >= 0) nextImage = row;
  // The end of the table and a failed load both return -1; loadFailed tells them apart. A failed
  // row leaves nextImage in place, so a call with -1 tries it again.
  if (!images || nextImage < 0 || nextImage >= imageCount) return -1;
  const ImageResourceEntry& e = images[nextImage];
  if (!LoadImageResource(e.name, e.cells, e.across, e.down, e.cellWidth, e.cellHeight)) {
    loadFailed = true;
    std::snprintf(failedName, sizeof(failedName), "%s.img", e.name);
    return -1;
  }
  for (int i = 0; i < e.across * e.down; ++i) {
    e.cells[i].cellWidth = e.cellWidth;
    e.cells[i].cellHeight = e.cellHeight;
  }
  return ++nextImage;
}

// Serves both sound tables; `next` refers to the caller's index and advances only when the row is
// loaded or passed over in silence.
int RcLoader::LoadNextSound(const SoundResourceEntry* table, int count, int32_t& next) {
  loadFailed = false;
  failedName[0] = '\0';
  if (!table || next < 0 || next >= count) return -1;
  const SoundResourceEntry& e = table[next];
  // Without a sound device the engine runs silent and every sound load fails: that is
  // no missing file. The entry is passed over with nothing to play, so the loading
  // still comes to its end.
  if (TheApplication->soundSilent) {
    if (!silenceLogged) WriteLogFormat("サウンドデバイスが使えないため、音なしで続けます");
    silenceLogged = true;
    *e.result = SoundResource{-1, kResourceNone};
    return ++next;
  }
  LoadSoundResource(e.name, &e.result->resourceHandle, &e.result->resourceKind);
  if (e.result->resourceHandle == -1) {
    loadFailed = true;
    std::snprintf(failedName, sizeof(failedName), "%s", e.name);
    return -1;
  }
  return ++next;
}

int RcLoader::LoadNextSoundEffect() { return LoadNextSound(soundEffects, soundEffectCount, nextSoundEffect); }

int RcLoader::LoadNextBgm() { return LoadNextSound(bgms, bgmCount, nextBgm); }

bool LoadImageResource(const char* name, ImageCell* cells, int across, int down, int cellWidth, int cellHeight) {
  const int count = across * down;
  // A count of 0 or less would otherwise become a huge vector size or ask for no graphics.
  if (count <= 0) return false;
  std::vector<int> handles(static_cast<size_t>(count), -1);
  char path[kPathSize];
  for (const char* extension : kImageExtensions) {
    if (!MakeResourcePath(path, "image", name, extension)) continue;
    if (LoadDivGraphicFromFile(path, count, across, down, cellWidth, cellHeight, handles.data(), 0) == 0) {
      // The cells receive handles only after a load succeeds, so a failed attempt leaves their old
      // values.
      CopyHandles(cells, handles);
      return true;
    }
  }
  return LoadScrambledImage(name, cells, across, down, cellWidth, cellHeight);
}

bool LoadScrambledImage(const char* name, ImageCell* cells, int across, int down, int cellWidth, int cellHeight) {
  const int count = across * down;
  char path[kPathSize];
  if (count <= 0 || !MakeResourcePath(path, "image", name, "img")) return false;
  // The size limit exists because the length is passed on as an int.
  std::vector<unsigned char> bytes = ReadWholeFile(path);
  // Too short to take a header: no image format fits in two bytes.
  if (bytes.size() < 2 || bytes.size() > 0x7FFFFFFF) return false;
  // Each byte was stored as 255 minus its value, so the same subtraction restores it: 0xFF becomes
  // 0.
  for (unsigned char& b : bytes) b = static_cast<unsigned char>(255 - b);
  std::vector<int> handles(static_cast<size_t>(count), -1);
  // The first two bytes are not taken from the file: each candidate pair is written over them in
  // turn until the engine accepts the image.
  for (const auto& header : kHeaderCandidates) {
    bytes[0] = header[0];
    bytes[1] = header[1];
    if (LoadDivGraphicFromMemory(bytes.data(), static_cast<int>(bytes.size()), count, across, down, cellWidth,
                                 cellHeight, handles.data(), 1, 0, nullptr, 0) == 0) {
      CopyHandles(cells, handles);
      return true;
    }
  }
  return false;
}

// The handle is reset first, but the kind is written only on success; after a failure it keeps its
// former value, so test the handle.
void LoadSoundResource(const char* name, int32_t* handle, int32_t* kind) {
  *handle = -1;
  char path[kPathSize];
  for (const SoundExtension& e : kSoundExtensions) {
    if (!MakeResourcePath(path, "sound", name, e.extension)) continue;
    const int loaded =
        e.kind == kResourceMusic ? LoadMusicMem(path) : LoadSoundFile(path, kSoundBufferCount, -1);
    if (loaded != -1) {
      *handle = loaded;
      *kind = e.kind;
      return;
    }
  }
}

int MapMusicVolume(int volume) {
  if (volume <= 0) return 0;
  if (volume > 256) return 255;
  // Volume 1 gives 0 + 191 = 191, 128 gives 32 + 191 = 223 and 256 gives 64 + 191 = 255.
  return (volume + 1) / 4 + 191;
}

void ApplyBgmVolume() {
  if (CurrentBgm.resourceHandle == -1 || CurrentBgm.resourceKind == kResourceNone) return;
  const int volume = TheApplication->bgmVolume;
  if (CurrentBgm.resourceKind == kResourceSound) SetSoundHandleVolume(volume, CurrentBgm.resourceHandle);
  if (CurrentBgm.resourceKind == kResourceMusic) SetMusicPlayVolume(MapMusicVolume(volume));
}

int PlayBgm(const SoundResource* music) {
  // Asking for the current piece does not restart it, only refreshes its volume. This comes before
  // the bgmOn test, so stopping the music takes a null argument. An entry passed over in silence
  // equals the idle CurrentBgm and also ends here.
  if (music && *music == CurrentBgm) {
    ApplyBgmVolume();
    return 0;
  }
  if (CurrentBgm.resourceHandle >= 0) StopSoundResource(CurrentBgm);
  const Application& app = *TheApplication;
  if (!music || !app.bgmOn) {
    // Cleared even when a piece was asked for but music is off, so the same request after
    // switching music on starts it instead of matching above.
    CurrentBgm = {-1, kResourceNone};
    return 0;
  }
  if (music->resourceKind == kResourceSound) {
    // The volume is set before playback begins, so the piece does not start at an older level.
    SetSoundHandleVolume(app.bgmVolume, music->resourceHandle);
    PlaySoundHandle(music->resourceHandle, kPlayLoop, 1);
  } else if (music->resourceKind == kResourceMusic) {
    SetMusicPlayVolume(MapMusicVolume(app.bgmVolume));
    PlayMusicHandle(music->resourceHandle, kPlayLoop);
  }
  CurrentBgm = *music;
  return 0;
}

int PlaySoundEffect(const SoundResource& sound) {
  const Application& app = *TheApplication;
  if (!app.seOn) return 0;
  // Set at every play, so a changed effect volume takes hold with the next sound and needs no
  // counterpart to ApplyBgmVolume.
  SetSoundHandleVolume(app.seVolume, sound.resourceHandle);
  PlaySoundHandle(sound.resourceHandle, kPlayBack, 1);
  return 0;
}

}  // namespace Framework::Rc
