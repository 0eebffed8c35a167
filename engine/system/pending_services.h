// Services of other engine parts that start-up, shut-down, the message pump and the
// window procedure call. Each one whose owning part is not in the tree yet has a
// placeholder in pending_services.cpp, under the owning part's own name, returning what
// a service that has not started returns; the owner replaces it by deleting the
// placeholder there.
#pragma once
#include <cstdint>

// ---- graphics ------------------------------------------------------------------------
int StartGraphicsSystem();
int StopGraphicsSystem();
int RegisterRestoreFunction(int (*function)());
int HasRestoreFunction();
int ReleaseGraphicsDevice();
int RecoverLostDevice();
int RepaintScreen();
int SelectDrawTarget(int target);
int GetDrawTarget();
int GetFlipVBlankWait();
int SetFlipVBlankWait(int flag);
int IsDirect3DInUse();
int IsDirect3DDeviceLost();  // closes an open scene first; 0 without a device
void* GetDirectDrawObject();
int G_D3D_GetEmulationFlag();
int G_D3D_AllowGdiDialogs(int mode);
int AllowGdiDialogsForMenu(int show);
int ChangeScreenMode(int width, int height, int colorBits, int modeSwitch, int refreshRate);
int InitModelSystem();
int EndModelSystem();
int DeleteFontHandle(int font);
int RegisterFontDeletedFlag(int font, int* flag);
int GetFontHandleInfo(char* face, int* size, int* thickness, int font);
int IsMaskScreenInUse();
int SetMaskScreenUse(int flag);

// ---- image data ----------------------------------------------------------------------
int EndPixelImageHandles();

// ---- sound and movie -----------------------------------------------------------------
void InitYuvToRgbTables();
int InitSoundSystem();
int TerminateSoundSystem();
int StopCurrentMusic();
int ResumeAllMovies();
int PauseAllMovies();
int RefreshAllMovieOverlays();
int RefillAllStreamSounds();
int RefillAllRawSoundPlayers();
int PollDirectMusicPlayState();
int HandleMidiNotify(uint32_t notifyCode, uint32_t deviceId);

// ---- files and archives --------------------------------------------------------------
int InitArchiveLayer();
int EndArchiveLayer();
int InstallDefaultFileAccess();           // InstallFileAccessTable(NULL)
int ReadCurrentDirectory(char* buffer);   // the file-access table's current-directory slot
int WriteCurrentDirectory(const char* path);
int FillStreamFunctionSets();

// ---- text input and IME, network, clipboard, menus, toolbar, cursor ----------------
#include "engine/system/network.h"
#include "engine/system/text_input.h"
#include "engine/system/window_extras.h"
