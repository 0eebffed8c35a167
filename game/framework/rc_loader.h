// The resource loader: images, sound effects and background music of the Resource
// folder, one table row per call, and playing music and effects with the settings'
// volumes. Drawing and playing code reads the handles at every use, because a
// graphics restore replaces the graphic handles.
#pragma once
#include <cstdint>

namespace Framework::Rc {

struct ImageCell {
  int32_t graphic;
  int32_t cellWidth, cellHeight;
};

constexpr int32_t kResourceNone = 0;
constexpr int32_t kResourceSound = 1;
constexpr int32_t kResourceMusic = 2;

struct SoundResource {
  int32_t resourceHandle;  // -1 when not loaded
  int32_t resourceKind;    // kResourceSound, kResourceMusic or kResourceNone
};

inline bool operator==(const SoundResource& a, const SoundResource& b) {
  return a.resourceHandle == b.resourceHandle && a.resourceKind == b.resourceKind;
}

struct ImageResourceEntry {
  ImageCell* cells;  // across x down cells, row by row
  const char* name;
  int32_t across, down;
  int32_t cellWidth, cellHeight;
};

struct SoundResourceEntry {
  SoundResource* result;
  const char* name;
};

constexpr int kFailedNameSize = 260;

class RcLoader {
 public:
  // The one loader; the first call registers OnGraphicsRestore with the engine.
  static RcLoader* GetInstance();
  // The graphics restore function: deletes every graphic and loads the images again.
  static int OnGraphicsRestore();

  RcLoader() = default;
  RcLoader(const RcLoader&) = delete;
  RcLoader& operator=(const RcLoader&) = delete;
  virtual ~RcLoader();

  // Loads image row `row` (-1: the next one); the new next row, or -1 at the end of
  // the table or on failure.
  int LoadNextImage(int row);
  int LoadNextSoundEffect();
  int LoadNextBgm();
  // Every image row again (after the graphics were deleted); the last result.
  int ReloadAllImages();

  const ImageResourceEntry* images = nullptr;
  const SoundResourceEntry* soundEffects = nullptr;
  const SoundResourceEntry* bgms = nullptr;
  int32_t imageCount = 0, soundEffectCount = 0, bgmCount = 0;
  int32_t nextImage = 0, nextSoundEffect = 0, nextBgm = 0;
  bool imagesStarted = false;
  bool loadFailed = false;
  char failedName[kFailedNameSize] = {};
  // The log has said once that the game runs silent.
  bool silenceLogged = false;

 private:
  int LoadNextSound(const SoundResourceEntry* table, int count, int32_t& next);
};

// The image file Resource/image/<name>.<ext> by the extension list, else the
// inverted-file fallback; true when every cell got its graphic.
bool LoadImageResource(const char* name, ImageCell* cells, int across, int down, int cellWidth, int cellHeight);
bool LoadScrambledImage(const char* name, ImageCell* cells, int across, int down, int cellWidth, int cellHeight);
// Resource/sound/<name>.wav, .mp3 (sounds) or .mid (music); handle -1 when none loads.
void LoadSoundResource(const char* name, int32_t* handle, int32_t* kind);

// The background music now playing, {-1, 0} when none.
extern SoundResource CurrentBgm;
// Switches the background music (none stops it); 0.
int PlayBgm(const SoundResource* music);
// Re-applies the settings' music volume to the music now playing.
void ApplyBgmVolume();
// Plays a sound effect once, when effects are on; 0.
int PlaySoundEffect(const SoundResource& sound);
// Game volume 0..256 to the volume of music handles (1..256 become 191..255).
int MapMusicVolume(int volume);

}  // namespace Framework::Rc
