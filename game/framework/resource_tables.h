// The game's resources: the loaded cells and sounds that scenes and entities draw and
// play, and the three tables the loading scene hands to the resource loader.
#pragma once
#include "game/framework/rc_loader.h"

namespace Framework::Rc {

extern ImageCell BackgroundImage[1];
extern ImageCell TitleImage[2];
extern ImageCell SnowImage[1];
extern ImageCell MapchipImage[256];
extern ImageCell Player1Image[4];
extern ImageCell Player2Image[4];
extern ImageCell BulletImage[8];
extern ImageCell TreeImage[8];
extern ImageCell BlastImage[8];
extern ImageCell PersonImage[8];
extern ImageCell MessageImage[6];
extern ImageCell LifebarImage[1];
extern ImageCell Ascii8Image[128];

// Sound effects "bom27_a", "bell02", "swing32", "cursor18", "cursor33".
extern SoundResource Bom27aSound;
extern SoundResource Bell02Sound;
extern SoundResource Swing32Sound;
extern SoundResource Cursor18Sound;
extern SoundResource Cursor33Sound;
// Background music "morobito_l" (menus) and "carolsong_l" (game play).
extern SoundResource MorobitoMusic;
extern SoundResource CarolsongMusic;

constexpr int kGameImageCount = 13;
constexpr int kGameSoundEffectCount = 5;
constexpr int kGameBgmCount = 2;
extern const ImageResourceEntry GameImageTable[kGameImageCount];
extern const SoundResourceEntry GameSoundEffectTable[kGameSoundEffectCount];
extern const SoundResourceEntry GameBgmTable[kGameBgmCount];

// Hands the three tables to the loader.
void InstallGameResourceTables(RcLoader& loader);

}  // namespace Framework::Rc
