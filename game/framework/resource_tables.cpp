/*
 * Defines the storage for the game's pictures and sounds, and the tables that tie each one to a
 * resource name. The tables hold the addresses of these globals, so what is loaded through an
 * entry turns up in the very cell or sound that scenes use by name. No loading happens here:
 * InstallGameResourceTables only passes the tables and their counts to a loader.
 */
#include "game/framework/resource_tables.h"

namespace Framework::Rc {

// Each array's length is the product of the first two numbers in its GameImageTable row: 16 * 16 =
// 256 for MapchipImage, 1 * 6 = 6 for MessageImage. Change them together.
ImageCell BackgroundImage[1];
ImageCell TitleImage[2];
ImageCell SnowImage[1];
ImageCell MapchipImage[256];
ImageCell Player1Image[4];
ImageCell Player2Image[4];
ImageCell BulletImage[8];
ImageCell TreeImage[8];
ImageCell BlastImage[8];
ImageCell PersonImage[8];
ImageCell MessageImage[6];
ImageCell LifebarImage[1];
ImageCell Ascii8Image[128];

SoundResource Bom27aSound = {-1, kResourceNone};
SoundResource Bell02Sound = {-1, kResourceNone};
SoundResource Swing32Sound = {-1, kResourceNone};
SoundResource Cursor18Sound = {-1, kResourceNone};
SoundResource Cursor33Sound = {-1, kResourceNone};
SoundResource MorobitoMusic = {-1, kResourceNone};
SoundResource CarolsongMusic = {-1, kResourceNone};

// The count in the header fixes the length: a fourteenth row does not compile, but a removed one
// leaves a zeroed entry that imageCount still includes.
const ImageResourceEntry GameImageTable[kGameImageCount] = {
    {BackgroundImage, "background", 1, 1, 512, 384},
    {TitleImage, "title", 1, 2, 512, 384},
    {SnowImage, "snow", 1, 1, 32, 32},
    {MapchipImage, "mapchip", 16, 16, 32, 32},
    {Player1Image, "player1", 2, 2, 32, 16},
    {Player2Image, "player2", 2, 2, 16, 16},
    {BulletImage, "bullet", 4, 2, 32, 32},
    {TreeImage, "tree", 4, 2, 32, 32},
    {BlastImage, "blast", 8, 1, 32, 32},
    {PersonImage, "person", 4, 2, 32, 48},
    {MessageImage, "message", 1, 6, 512, 48},
    {LifebarImage, "lifebar", 1, 1, 320, 64},
    {Ascii8Image, "ascii8", 16, 8, 8, 8},
};

const SoundResourceEntry GameSoundEffectTable[kGameSoundEffectCount] = {
    {&Bom27aSound, "bom27_a"}, {&Bell02Sound, "bell02"},     {&Swing32Sound, "swing32"},
    {&Cursor18Sound, "cursor18"}, {&Cursor33Sound, "cursor33"},
};

const SoundResourceEntry GameBgmTable[kGameBgmCount] = {
    {&MorobitoMusic, "morobito_l"},
    {&CarolsongMusic, "carolsong_l"},
};

void InstallGameResourceTables(RcLoader& loader) {
  loader.images = GameImageTable;
  loader.imageCount = kGameImageCount;
  loader.soundEffects = GameSoundEffectTable;
  loader.soundEffectCount = kGameSoundEffectCount;
  loader.bgms = GameBgmTable;
  loader.bgmCount = kGameBgmCount;
}

}  // namespace Framework::Rc
