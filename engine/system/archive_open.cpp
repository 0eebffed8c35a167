// Opening archives from files: streamed (header and tables in memory, member data read
// on demand through the archive file's own file thread) or read whole into memory.
#include <cstring>

#include "engine/system/archive.h"
#include "engine/system/memory.h"
#include "engine/system/platform.h"
#include "engine/system/win_file.h"

namespace {

// Reads the magic at offset 0 with the state's key, trying the second key once.
// Leaves the chosen key in the state; the unscrambled first 8 bytes go to head.
int ReadArchiveMagic(ArchiveState* state, WinFileRecord* file, const char* keyString, uint8_t* head) {
  MakeArchiveKey(keyString, state->key);
  if (ReadArchiveBytes(0, file, head, 8, state->key) != 0) return -1;
  if (head[0] == 'K' && head[1] == 'V') return 0;
  // The first try already decoded head in place, so the second key needs the bytes read afresh
  // from offset 0.
  MakeArchiveSecondKey(state->key);
  if (ReadArchiveBytes(0, file, head, 8, state->key) != 0) return -1;
  return (head[0] == 'K' && head[1] == 'V') ? 0 : -1;
}

// Header and table block from an open archive file into the state (table allocated).
int ReadArchiveHeaderAndTables(ArchiveState* state, WinFileRecord* file, const char* keyString) {
  uint8_t head[kArchiveHeaderSizeV4] = {};
  const uint32_t fileSize = static_cast<uint32_t>(GetWinFileSize(file));
  if (ReadArchiveMagic(state, file, keyString, head) != 0) return -1;
  // The version is stored low byte first: bytes 04 00 give 4.
  const uint16_t version = static_cast<uint16_t>(head[2] | head[3] << 8);
  if (version > kArchiveMaxVersion) return -1;
  const uint32_t rest = (version == 4 ? kArchiveHeaderSizeV4 : kArchiveHeaderSizeOld) - 8;
  // Offset -1 reads on from byte 8, where the magic read stopped.
  if (ReadArchiveBytes(-1, file, head + 8, rest, state->key) != 0) return -1;
  if (ParseArchiveHeader(head, 8 + rest, fileSize, &state->header) != 0) return -1;
  uint8_t* table = static_cast<uint8_t*>(AllocMem(state->header.tableSize, "archive_open.cpp", 0));
  if (!table) return -1;
  // Stored before the read so that, if it fails, AbandonArchiveOpen has the pointer to free.
  state->ownTable = table;
  if (ReadArchiveBytes(state->header.tableOffset, file, table, state->header.tableSize, state->key) != 0) return -1;
  SetArchiveTables(state, table);
  state->imageSize = fileSize;
  return 0;
}

// Undoes a failed open. The state is cleared last because ownTable is still needed for the free;
// image comes separately since the state does not hold it yet.
void AbandonArchiveOpen(ArchiveState* state, WinFileRecord* file, uint8_t* image) {
  if (file) CloseWinFile(file);
  FreeMem(state->ownTable);
  FreeMem(image);
  ClearArchiveState(state);
}

}  // namespace

// Succeeds only when all count bytes arrive, then decodes them in place. Decoding depends on the
// file position, so a piece can be read alone if its true offset is known. A negative offset means
// the current position.
int ReadArchiveBytes(int64_t fileOffset, WinFileRecord* file, void* dest, uint32_t count,
                     const uint8_t key[kArchiveKeySize]) {
  if (count == 0) return 0;
  if (fileOffset >= 0 && SeekWinFile(file, static_cast<int>(fileOffset), 0) != 0) return -1;
  // Taken before the read, which moves the position past the bytes to decode.
  const int position = TellWinFile(file);
  if (position < 0) return -1;
  const size_t read = ReadWinFile(dest, count, 1, file);
  // The read may still be filling dest on the file's thread, and bytes arriving after the XOR
  // would stay scrambled.
  WaitWinFileIdle(file);
  if (read != 1) return -1;
  XorArchiveData(count, dest, static_cast<uint32_t>(position), key);
  return 0;
}

int OpenArchiveStreamed(ArchiveState* state, const char* path, const char* keyString) {
  if (IsArchiveOpen(state)) return -1;
  ClearArchiveState(state);
  WinFileRecord* file = OpenWinFile(path, 0, 1, 1);
  if (!file) return -1;
  if (ReadArchiveHeaderAndTables(state, file, keyString) != 0) {
    AbandonArchiveOpen(state, file, nullptr);
    return -1;
  }
  state->file = file;
  MakeArchiveLock(state);
  return 0;
}

int OpenArchiveFromFile(ArchiveState* state, const char* path, const char* keyString, int async) {
  if (IsArchiveOpen(state)) return -1;
  ClearArchiveState(state);
  WinFileRecord* file = OpenWinFile(path, 0, 1, 1);
  if (!file) return -1;
  const int fileSize = GetWinFileSize(file);
  uint8_t* image = static_cast<uint8_t*>(AllocMem(fileSize > 0 ? static_cast<size_t>(fileSize) : 1, "archive_open.cpp", 0));
  if (!image || ReadArchiveHeaderAndTables(state, file, keyString) != 0) {
    AbandonArchiveOpen(state, file, image);
    return -1;
  }
  // The table reads moved the position, so the image read goes back to 0. Its bytes stay scrambled
  // until PollArchiveLoad finds the file idle.
  if (SeekWinFile(file, 0, 0) != 0 || ReadWinFile(image, static_cast<size_t>(fileSize), 1, file) != 1) {
    // A read still under way writes into image, so it must end before the buffer is freed.
    WaitWinFileIdle(file);
    AbandonArchiveOpen(state, file, image);
    return -1;
  }
  state->image = image;
  state->pendingFile = file;
  state->loadPending = 1;
  state->inMemory = 1;
  if (!async) CompleteArchiveLoad(state);
  MakeArchiveLock(state);
  return 0;
}

int PollArchiveLoad(ArchiveState* state) {
  ArchiveLockScope hold(state);
  if (!state->loadPending) return 1;
  if (!CheckWinFileIdle(state->pendingFile)) return 0;
  CloseWinFile(state->pendingFile);
  state->pendingFile = nullptr;
  // The image starts at file position 0. loadPending lets this run once per load; a second XOR
  // with the same key would scramble the data again.
  XorArchiveData(state->imageSize, state->image, 0, state->key);
  state->loadPending = 0;
  return 1;
}

// Each poll releases the archive lock before the sleep, so other threads can take it between
// turns.
void CompleteArchiveLoad(ArchiveState* state) {
  while (PollArchiveLoad(state) == 0) PlatformSleep(0);
}
