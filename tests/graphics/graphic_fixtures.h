// Helpers of the graphic handle, storage, upload and load tests: generated image files,
// a memory-backed texture device, and a started graphics layer over it (or the
// software renderer).
#pragma once
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "tests/support/file_bytes.h"

#include "engine/graphics/texture_calls.h"

using Bytes = std::vector<uint8_t>;
using PixelFn = std::function<uint32_t(int x, int y)>;  // 0xAARRGGBB

// 8-bit RGB (or RGBA when withAlpha) PNG file image.
Bytes MakePng(int width, int height, const PixelFn& argb, bool withAlpha = false);
// 24-bit bottom-up BMP file image.
Bytes MakeBmp(int width, int height, const PixelFn& argb);
std::string TempPath(const std::string& name);

// A texture device in memory: every texture, surface and level is a block of bytes.
// It takes YV12 movie surfaces and converts them into 32-bit surfaces as a device does.
struct FakeObject;
struct FakeDevice {
  TextureCallTable table{};
  int liveObjects = 0;
  int textureReleases = 0;   // textures whose last reference went
  int texturesCreated = 0;
  int systemTexturesCreated = 0;
  int updateTextureCalls = 0;
  int updateSurfaceCalls = 0;
  int failCreateTexture = 0;  // creations still to fail
  int failLockSurface = 0;    // surface locks still to fail
  // Every call passes the gate first, by name, told whether it makes or locks an object;
  // a non-zero answer refuses the call (-1).
  std::function<int(const char* call, bool makesOrLocks)> gate;
  // Calls that named an object this device does not hold (released, or made by an
  // earlier device), and objects an earlier device still held when a new one started.
  std::vector<std::string> faults;
  // A new device starts: what the old one still holds is a fault, and is no longer this
  // device's to use.
  void NewDevice();
  // Why a pointer another table was handed is not this device's to use ("a released
  // object", "an object of an earlier device"), or null (alive, or never made here).
  const char* Stale(const void* object) const;
  void Install(bool extended, bool squareOnly);
  // Level bytes of a texture and its pitch.
  static uint8_t* Level(void* texture, int level, int* pitch, int* width, int* height);
  static uint32_t Pixel32(void* texture, int level, int x, int y);
  // A vertex or index buffer's bytes and the format it was made with (null: not a buffer).
  static const Bytes* BufferBytes(void* buffer, uint32_t* format);

  // The objects alive now and the device they belong to (internal).
  std::set<const void*> live, released;
  int generation = 0;
};

// Graphics layer state for pure tests: D3D over the fake device, or software.
void StartTestGraphics(bool direct3D, FakeDevice* device, bool extended = true, bool squareOnly = false);
void StopTestGraphics();
// The software renderer started on its screen: test graphics without Direct3D, the
// kernels' tables and the software screen, with the engine initialised and active.
// Returns the software screen's creation result.
int StartSoftwareScreenGraphics();
void StopSoftwareScreenGraphics();
// Fills the format table with fixed device formats (16-bit 565, 32-bit X8R8G8B8 and
// A8R8G8B8, DXT1..5).
void FillTestFormatTable();
// The memory-backed textures beside a device already in place (a recorder): the
// device's texture limits (2048, powers of two), the format table, then the textures.
void InstallTestTextures(FakeDevice* device);

// The host's loader threads for tests that load in the background, with `places`
// running places (as on a machine of places + 1 processors), served by the calling
// (main) thread; one place: the device calls come in the same order every run. 0, or -1
// when they cannot start.
int StartLoaderThreadsWithPlaces(int places);
inline int StartOneLoaderThread() { return StartLoaderThreadsWithPlaces(1); }
void EndOneLoaderThread();
// Serves the loader threads' requests on the calling (main) thread until no job is
// left; false after 20 s.
bool ServeUntilJobsEnd();
// The loader threads as the watch of a step that hangs sees them, read without the locks
// (the threads it describes may hold them): each live thread's flags, the running count,
// and the jobs holding the device.
std::string LoaderThreadsText();
// Loader threads parked until the main thread ends something (a device loss), counted
// under the AsyncLoadLock.
int CountParkedLoaderThreads();

// Read-back of a graphic as 0xAARRGGBB values.
bool ReadGraphic(int graphic, std::vector<uint32_t>* out, int* width, int* height);

// A gate on file opens, for holding a background load at a known point: an open, on a
// loader thread, of a file whose name holds `name` waits while the gate is shut, then
// `afterOpen` longer (so that the game's call that opened it is inside its locks when
// the job goes on). Install puts the gated file table over the current one; Remove puts
// that one back and opens the gate.
struct FileOpenGate {
  std::string name;
  std::atomic<bool> reached{false}, shut{false};
  std::chrono::milliseconds afterOpen{0};
  // Shuts the gate on opens of files whose name holds `fileName` (its last part is taken).
  void Shut(const std::string& fileName);
  void Open() { shut.store(false); }
  // Waits until a loader thread stands at the gate; false after `bound`.
  bool WaitReached(std::chrono::milliseconds bound) const;
};
FileOpenGate& TheFileOpenGate();
void InstallFileOpenGate(std::chrono::milliseconds afterOpen);
void RemoveFileOpenGate();

// Values reused at once: the graphic table's test switch on (the first creation after a
// deletion takes the deleted graphic's value), with a caller's marker graphic (4 x 4, one
// colour, from a file image in memory, so a recovery gives it back) made after each
// deletion. A value the engine still keeps anywhere then names a marker, and a call
// through it deletes or changes the marker, which Check reports.
class ReusedValueMarkers {
 public:
  void Begin();  // the switch on, no markers yet
  // A marker made now on the game's thread (not in the background, whatever the
  // asynchronous switch says); its handle, or -1 when the load failed (not kept).
  int Mark();
  bool IsMarker(int handle) const;
  // What is wrong with the markers ("" when every one lives with its pixels).
  std::string Check() const;
  // Deletes the markers and turns the switch off.
  void End();
  const std::vector<int>& markers() const { return markers_; }

 private:
  std::vector<int> markers_;
};

struct PixelImage;
// An ARGB image of w x h pixels all of one opaque colour; 0 when it was made.
int MakeOneColourImage(int w, int h, int r, int g, int b, PixelImage* out);
