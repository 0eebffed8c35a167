// Korvex: the engine's public interface. Each subsystem adds its operations in its
// own section below; the game includes only this header.
#pragma once
#include <cstddef>
#include <cstdint>

using HandleValue = int;

// ---- System: start-up, shut-down, messages, window, log, time, input ----------------

// Log output (before InitEngine): 0 turns the log file and its debugger copy off.
int SetLogOutputEnabled(int flag);
// Appends one formatted line to the log (nothing while log output is off); -1.
int WriteLogFormat(const char* format, ...);
// The multimedia millisecond clock masked to 31 bits, never negative.
int GetMillisecondCount();
// A random number from 0 to max inclusive (max 0 or more).
int GetRandomUpTo(int max);

// Start-up, per-frame message processing and shut-down. 0 success, -1 failure; the
// message call returns -1 once the application is to quit.
int InitEngine();
int ProcessEngineMessages();
int EndEngine();
// 1 when the last InitEngine returned -1 because the window was closed while the engine
// started (the player's close, no failure: the program ends as after any close).
int WasWindowClosedDuringStartUp();

// Main window. ChangeWindowMode before InitEngine only records the choice (1 window
// mode, 0 full screen); the scale is the client size over the screen size.
int ChangeWindowMode(int windowed);
int ChangeWindowScale(double x, double y);
int SetWindowPositionXY(int x, int y);
int SetMainWindowTitle(const char* text);
int GetQuitFlag();
int GetDesktopMode(int* width, int* height, int* colorBits);

// Screen settings made before InitEngine and the display-mode list start-up reads.
int SetScreenMode(int width, int height, int colorBits, int refreshRate);
int GetScreenSize(int* width, int* height);
int SetUseHardwareRendering(int flag);

// Keyboard and pads: DirectInput key codes; pad numbers 1 to 16, plus 0x1000 to merge
// the keyboard through the pad's key assignments.
int TestKeyDown(int keyCode);
int GetPadStateBits(int pad);

// ---- System: key-input strings, clipboard, network --------------------------------------

// Key-input strings (at most 256) take typed characters while active: editing keys,
// Shift selection, Ctrl+C / X / V through the clipboard, Return ends, Escape cancels
// when allowed. Ended: 0 typing, 1 Return, 2 Escape; -1 for an invalid handle.
int MakeKeyInput(int maxLength, int cancelAllowed, int singleByteOnly, int numericOnly, int doubleByteOnly);
int SetActiveKeyInput(int handle);
int CheckKeyInputEnded(int handle);
int GetKeyInputText(int handle, char* buffer, int bufferSize);
int DeleteKeyInputHandle(int handle);
// Clipboard text: with a NULL buffer the size to allocate; -1 without text.
int FetchClipboardString(char* buffer, int bufferSize);
int StoreClipboardString(const char* text);
// Network over IPv4, started by the first listen, connect or datagram socket and ended
// with the engine. TCP handles carry messages framed by a 32-bit length; the receiver
// reads the bytes of completely received messages.
// Listens on a port of every address (0: a free one, read back with the port query);
// 0, or -1 when already listening or the port cannot be bound.
int StartListenNetWork(int port);
int StopListenNetWork();
int GetListenNetWorkPort();
// The next accepted connection not yet handed out, or -1.
int TakeAcceptedNetWork();
// Connects to "a.b.c.d" and a port; the handle is usable once the state says 1.
int ConnectNetWork(const char* address, int port);
// 1 connected, 0 not (yet, or any more: the peer has gone), -1 invalid handle.
int GetNetWorkConnectState(int handle);
// Queues bytes and sends what the socket takes now; 0, or -1.
int NetWorkSend(int handle, const void* data, int length);
// Received bytes waiting to be read, or -1.
int GetNetWorkDataLength(int handle);
// Reads up to `length` waiting bytes (peek leaves them); the count, or -1.
int NetWorkRecv(int handle, void* buffer, int length, int peek);
int CloseNetWork(int handle);
// Datagram sockets on a port (0: a free one): one datagram per send; a receive takes the
// next datagram, cut to the buffer, with its sender's port; 0 when none waits.
int MakeUdpSocket(int port);
int NetWorkSendUdp(int handle, const char* address, int port, const void* data, int length);
// 1 when a datagram is waiting, 0 when not, -1 invalid.
int CheckNetWorkRecvUdp(int handle);
int NetWorkRecvUdp(int handle, int* port, void* buffer, int length, int peek);
// Asynchronous loading, off by default: while it is on, graphic and sound loads return
// their handles at once and finish on loader threads; a graphic is valid but not
// usable until then. The count is of jobs queued or running.
int SetAsyncLoadSwitch(int on);
int GetAsyncLoadSwitch();
int GetAsyncLoadJobCount();

// ---- Image data ------------------------------------------------------------------------

// ---- Graphics --------------------------------------------------------------------------
#include "engine/system/platform_types.h"

// Draw targets that stand where a graphic handle is expected: the back buffer, shown
// by PresentScreen, and the same buffers presented every 32 ms by a window timer.
constexpr int BackScreen = -2;
constexpr int FrontScreen = -4;

int SelectDrawTarget(int target);
// Clears the draw target (or only `rect`, when given) to the window background colour.
int ClearDrawTarget(const RECT* rect);
int PresentScreen();
// Blend modes 0..15 with a parameter 0..255 (clamped); the tint multiplies every colour.
int SetBlendingMode(int mode, int parameter);
int SetDrawTint(int red, int green, int blue);
int SetAlphaTestMode(int mode, int reference);
int SetDrawFilterMode(int mode);
int SetDrawClipArea(int left, int top, int right, int bottom);
// Colours as pixel values of the screen's format (ScreenColor).
uint32_t MakeScreenColor(int red, int green, int blue);
int SplitScreenColor(uint32_t color, int* red, int* green, int* blue);
// Colour key of graphics loaded from now on; black after every graphics start.
int SetColorKey(int red, int green, int blue);
// Before InitEngine: 0 presents without waiting for the vertical blank.
int SetFlipVBlankWait(int wait);
// The display adapter of the next device creation; 0.
int SetGraphicsAdapterIndex(int index);
// Graphics: an image file (or a file image in memory) cut into `count` cells of
// cellWidth x cellHeight, `across` to a row, into handles[0..count-1]; 0 or -1. With
// asynchronous loading on, the file image in memory must stay until the load has ended.
int LoadDivGraphicFromFile(const char* fileName, int count, int across, int down, int cellWidth, int cellHeight,
                           int* handles, int flag);
int LoadDivGraphicFromMemory(const void* fileImage, int size, int count, int across, int down, int cellWidth,
                             int cellHeight, int* handles, int ignored, int reverse, const void* alphaFileImage,
                             int alphaSize);
int GetGraphicSize(int graphic, int* width, int* height);
int DeleteGraphicHandle(int graphic);
int DeleteAllGraphics();
// The default restore function after device loss: every graphic from where it came.
int ReloadGraphicsFromSources();
// The function run after the device was re-created (null: the default above); 0.
int RegisterRestoreFunction(int (*function)());
// Drawing into the draw target. Transparency flag: use the graphic's alpha or colour
// key; turn flag 1 mirrors left to right. -1 for an invalid graphic, 0 when the draw
// area is empty.
int DrawGraphicAt(int x, int y, int graphic, int transparency);
int DrawGraphicStretched(int x1, int y1, int x2, int y2, int graphic, int transparency);
int DrawGraphicStretchedFloat(float x1, float y1, float x2, float y2, int graphic, int transparency);
// Centred at (x, y), scaled, rotated clockwise by `angle` radians.
int DrawGraphicRotatedFloat(float x, float y, double scale, double angle, int graphic, int transparency, int turn);
int DrawGraphicRotated(int x, int y, double scale, double angle, int graphic, int transparency, int turn);
int DrawGraphicMirrored(int x, int y, int graphic, int transparency);
// Corners clockwise from the top-left.
int DrawGraphicQuad(float x1, float y1, float x2, float y2, float x3, float y3, float x4, float y4, int graphic,
                    int transparency);
// The part (sourceX, sourceY, width, height) of the graphic at (x, y).
int DrawGraphicRegion(int x, int y, int sourceX, int sourceY, int width, int height, int graphic, int transparency,
                      int mirror);
// Boxes cover x1 .. x2 - 1 and y1 .. y2 - 1; colours are ScreenColor values.
int DrawBoxFilled(int x1, int y1, int x2, int y2, uint32_t color);
int DrawBoxOutline(int x1, int y1, int x2, int y2, uint32_t color);
int DrawRectangle(int x1, int y1, int x2, int y2, uint32_t color, int fill);
int DrawCircleAt(int cx, int cy, int r, uint32_t color, int fill);
// Thickness above 1 draws a quad of that width centred on the line.
int DrawLineSegment(int x1, int y1, int x2, int y2, uint32_t color, int thickness);
int DrawThickLine(int x1, int y1, int x2, int y2, uint32_t color, int thickness);

// Caller vertex of DrawVertexTriangles: position, texture coordinate, colour as bytes.
struct UserVertex2D {
  float x, y, u, v;
  uint8_t b, g, r, a;
};
// Stands for "no texture" in place of a graphic.
constexpr int NoGraphic = -5;
// Primitive type 1..6 (points, lines, line strip, triangles, strip, fan). Without
// Direct3D nothing is drawn and the result is 0.
int DrawVertexTriangles(const UserVertex2D* vertices, int count, int primitiveType, int graphic, int transparency,
                        int textureRemap);

// The part (sourceX, sourceY, width, height) of the graphic stretched into the float
// rectangle from (x1, y1) to (x2, y2).
int DrawGraphicPartStretched(float x1, float y1, float x2, float y2, int sourceX, int sourceY, int width, int height,
                             int graphic, int transparency);

// Fonts (at most 40). FontType: bit 0 edge, bit 1 anti-alias. -1 in size, thickness,
// type, charset and edge size selects the default; slot and check -1 pick them.
int CreateFontToHandle(const char* face, int size, int thickness, int fontType, int charset, int edgeSize,
                       int italic, int slot, int check);
int DeleteFontHandle(int font);
int GetFontHandleSize(int font);
int SetFontHandleSpacing(int spacing, int font);
// Text in a font: colours are ScreenColor values; vertical 1 runs top to bottom.
int DrawTextWithFontHandle(int x, int y, const char* text, uint32_t color, int font, uint32_t edgeColor,
                           int vertical);
// The default font, re-created whenever its settings change.
int SetDefaultFontSize(int size);
int SetDefaultFontType(int fontType);
int SetDefaultFontSizeThickness(const char* face, int size, int thickness);
int GetDefaultFontSize();
// The advance of the text in pixels; length -1 takes the whole string.
int MeasureTextWithDefaultFont(const char* text, int length, int vertical);
int DrawTextWithDefaultFont(int x, int y, const char* text, uint32_t color, uint32_t edgeColor);
int DrawFormatTextWithDefaultFont(int x, int y, uint32_t color, const char* format, ...);
// Image filters: a rectangle of one graphic filtered (ImageFilterType 0..9) or blended
// (ImageBlendType 0..16, ratio 0..255) into another; the type's parameters follow.
int RunImageFilter(int blendFlag, int source, int blendGraphic, int destination, int ratio, int type, int x1, int y1,
                   int x2, int y2, int blendX, int blendY, int destX, int destY, ...);
int ApplyImageFilter(int graphic, int type, ...);
// User shaders from shader model 2.0/3.0 byte code and their constants.
int CreateShaderHandle(int vertex, const void* code, int length);
int DeleteShaderHandle(int handle);
int SetUserPixelShader(int handle);
int SetUserShaderTexture(int stage, int graphic);
int SetUserVertexShaderConstants(int start, const float* data, int count);
int SetUserPixelShaderConstants(int start, const float* data, int count);

// ---- Sound and music -------------------------------------------------------------------
// The sound system starts with the engine (with MCI for MIDI) and runs silent when it
// cannot start: every call below then returns -1.
// ChooseMidiBackend: 0 MCI, 1 DirectMusic; a change restarts running sound, which
// deletes every loaded sound and music.
int ChooseMidiBackend(int midiMode);

// Play types of sounds and music: wait for the end, return at once, loop.
constexpr int kPlayNormal = 0;
constexpr int kPlayBack = 1;
constexpr int kPlayLoop = 3;

// Sounds: WAVE (PCM or ACM-compressed) or Ogg Vorbis, loaded whole into up to 10
// buffers so that up to that many plays overlap; -1 for no shared-buffer sound.
int LoadSoundFile(const char* fileName, int bufferCount, int sharedSound);
int PlaySoundHandle(int sound, int playType, int fromStart);
int StopSoundHandle(int sound);
// Volume 0 (silent) to 255 (full).
int SetSoundHandleVolume(int volume, int sound);
int CheckSoundHandlePlaying(int sound);
int GetSoundTotalSamples(int sound);
int GetSoundTotalTime(int sound);
int GetSoundHandlePlayTime(int sound);
int DeleteSoundHandle(int sound);
int DeleteAllSoundHandles();
// How later loads keep their data: 0 whole in memory, 2 and 3 streamed.
int SetSoundCreationType(int type);
int GetSoundCreationType();
int SetSoundDecoderDisableBits(int bits);
int GetSoundDecoderDisableBits();

// Music: Standard MIDI files, one playing at a time.
int LoadMusicMem(const char* fileName);
int CreateMusicFromMemory(const void* data, int size);
int PlayMusicHandle(int music, int playType);
int StopMusicHandle(int music);
int CheckMusicHandlePlaying(int music);
// Volume 0..255 of DirectMusic playback (MCI music keeps its volume).
int SetMusicPlayVolume(int volume);
int DeleteMusicHandle(int music);
int DeleteAllMusicHandles();

// ---- Movies ------------------------------------------------------------------------------
// A graphic loaded from a movie file (Ogg Theora with its Vorbis sound, or anything
// DirectShow renders) shows the movie; each draw of it advances the movie. A movie opens
// stopped on its first frame. Handles of movies opened here are closed by CloseMovie.
int OpenMovie(const int* setting, const char* fileName, int* width, int* height, int surfaceMode);
// The movie a graphic shows, or -1.
int GetGraphicMovie(int graphic);
int PlayMovie(int movie, int playType);
int PauseMovie(int movie, int keepPlaying);
int CloseMovie(int movie);
