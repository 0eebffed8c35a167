// KVA archive reader: a directory tree packed into one file, every byte XOR-scrambled
// with a 12-byte key by its absolute offset, members stored plain or in the engine's
// LZ format. Archives open from a caller's memory image, from a file read whole, or
// streamed from a file (header and tables in memory, member data read on demand).
//
// Nothing in an archive is trusted: every table offset, count, name, link and block
// header is checked against the table block or the file before it is used.
#pragma once
#include <cstddef>
#include <cstdint>

#include "engine/system/platform.h"
#include "engine/system/scoped_hold.h"

struct WinFileRecord;

constexpr int kArchiveKeySize = 12;
constexpr uint32_t kArchiveDirAttribute = 0x10;
constexpr uint32_t kArchiveStoredMark = 0xFFFFFFFFu;  // compressed size of a stored member
constexpr uint32_t kArchiveNoParent = 0xFFFFFFFFu;
constexpr int kArchiveHeaderSizeOld = 24;  // versions 0 to 3
constexpr int kArchiveHeaderSizeV4 = 28;
constexpr int kArchiveMaxVersion = 4;
constexpr int kArchiveDirSize = 16;
constexpr int kCompressedBlockHeaderSize = 9;
constexpr int kArchiveSearchNameBytes = 1024;

// File entries are 40 bytes in versions 0 and 1 and 44 from version 2 on.
inline int ArchiveEntrySize(int version) { return version >= 2 ? 44 : 40; }

// The archive's header fields as stored (little-endian).
struct ArchiveHeader {
  char magic[2];
  uint16_t version;
  uint32_t tableSize;
  uint32_t dataStart;
  uint32_t tableOffset;
  uint32_t fileTableOffset;
  uint32_t dirTableOffset;
  uint32_t codePage;  // version 4 only
};

// A file entry as the reader uses it, copied out of the table (table bytes may sit at
// any alignment, so entries are never read in place).
struct ArchiveFileEntry {
  uint32_t nameOffset;
  uint32_t attributes;
  uint32_t creationTime[2];  // FILETIME, low word first
  uint32_t lastAccessTime[2];
  uint32_t lastWriteTime[2];
  uint32_t dataOffset;      // file: from the data start; directory: in the directory table
  uint32_t size;            // decompressed size
  uint32_t compressedSize;  // version 2 on; kArchiveStoredMark when stored
};

struct ArchiveDirectory {
  uint32_t unused;
  uint32_t parent;      // offset in the directory table, kArchiveNoParent for the root
  uint32_t entryCount;
  uint32_t firstEntry;  // offset in the file-entry table
};

struct ArchiveSearchName {
  uint8_t name[kArchiveSearchNameBytes];  // upper case, zero padded to whole 4-byte units
  uint16_t parity;
  uint16_t units;
};

struct ArchiveState {
  ArchiveHeader header;
  int charsetIndex;        // from the archive's own code page, not the process's
  uint8_t* image;          // in-memory archive (unscrambled while open)
  WinFileRecord* file;     // streamed archive
  uint8_t* table;          // table block; the name table starts it
  uint32_t fileTable;      // offsets of the file-entry and directory tables in the block
  uint32_t dirTable;
  uint32_t currentDir;     // offset of the current directory in the directory table
  uint8_t key[kArchiveKeySize];
  int inMemory;
  int callerImage;         // the image belongs to the caller and is scrambled back
  uint32_t imageSize;      // bytes of the image, or of the archive file when streamed
  int loadPending;         // whole-file load still running on the file thread
  WinFileRecord* pendingFile;
  uint8_t* ownTable;       // table block allocated by the opener (streamed / from file)
  // All members of an archive share its file record (one position, one file thread),
  // its current directory and a pending whole-file load; the lock makes each use of
  // them one step for the thread that takes it. Made at open, deleted at release.
  PlatformLock lock;
  int lockReady;
};

// Enter and leave an open archive's lock; both do nothing for a state never opened.
// Re-entrant: a locked step may call another.
void EnterArchiveLock(ArchiveState* state);
void LeaveArchiveLock(ArchiveState* state);
// Holds an open archive's lock for its lifetime.
using ArchiveLockScope = ScopedHold<ArchiveState, EnterArchiveLock, LeaveArchiveLock>;

// ---- key and scrambling ----
void MakeArchiveKey(const char* keyString, uint8_t key[kArchiveKeySize]);
void MakeArchiveSecondKey(uint8_t key[kArchiveKeySize]);
void XorArchiveData(size_t count, void* data, uint32_t fileOffset, const uint8_t key[kArchiveKeySize]);
int ArchiveCharsetFromCodePage(uint32_t codePage);

// ---- opening and closing ----
int ClearArchiveState(ArchiveState* state);
int IsArchiveOpen(const ArchiveState* state);
int OpenArchiveFromMemory(ArchiveState* state, void* image, size_t imageSize, const char* keyString);
int OpenArchiveFromFile(ArchiveState* state, const char* path, const char* keyString, int async);
int OpenArchiveStreamed(ArchiveState* state, const char* path, const char* keyString);
int PollArchiveLoad(ArchiveState* state);
void CompleteArchiveLoad(ArchiveState* state);
// Every opener calls this last, once the state is complete; ReleaseArchive undoes it.
void MakeArchiveLock(ArchiveState* state);
int ReleaseArchive(ArchiveState* state);
int CloseArchive(ArchiveState* state);
// Reads count bytes at fileOffset (-1: the current position) and unscrambles them.
// Returns 0, or -1 when the file has fewer bytes.
int ReadArchiveBytes(int64_t fileOffset, WinFileRecord* file, void* dest, uint32_t count,
                     const uint8_t key[kArchiveKeySize]);

// ---- names and directories ----
// Returns 0, or -1 for a component of more than 1023 bytes (nothing is written then).
int MakeArchiveSearchName(ArchiveSearchName* out, const ArchiveState* state, const char* path, int* length);
int FindArchiveSubdir(ArchiveState* state, const ArchiveSearchName* name);
int ChangeArchiveDir(ArchiveState* state, const char* path, int restoreOnFailure, ArchiveSearchName* lastName);
// Returns a pointer to the entry's bytes in the table block, or NULL. Read the fields
// with LoadArchiveEntry.
const uint8_t* FindArchiveFile(const char* path, ArchiveState* state);
void LoadArchiveEntry(const ArchiveState* state, const uint8_t* entryBytes, ArchiveFileEntry* out);
uint8_t* GetArchiveImage(ArchiveState* state);
int GetArchiveFileLocation(ArchiveState* state, const char* path, uint32_t* offset, uint32_t* size);

// Directory walking for listings: the directory record at a directory-table offset,
// the entry bytes of its index-th entry, and an entry's names. Each returns -1 / NULL
// when the tables do not hold what is asked for.
int LoadArchiveDirectory(const ArchiveState* state, uint32_t dirOffset, ArchiveDirectory* out);
const uint8_t* GetArchiveDirEntry(const ArchiveState* state, const ArchiveDirectory* dir, uint32_t index);
// Upper-case (search) name and stored name of an entry; copied zero-terminated into
// out (capacity bytes). Returns 0, or -1 when the name record lies outside the table.
int GetArchiveEntryUpperName(const ArchiveState* state, const ArchiveFileEntry* entry, char* out, size_t capacity);
int GetArchiveEntryStoredName(const ArchiveState* state, const ArchiveFileEntry* entry, char* out, size_t capacity);
// Checks that a file entry's data lies inside the archive and, for compressed data,
// that its block header agrees with the entry. Returns 0 or -1.
int CheckArchiveEntryData(const ArchiveState* state, const ArchiveFileEntry* entry);
int IsArchiveEntryCompressed(const ArchiveState* state, const ArchiveFileEntry* entry);

// Reader internals shared by the openers: decode and check a header from its
// unscrambled bytes against the file size, and point a state at its table block.
int ParseArchiveHeader(const uint8_t* bytes, size_t available, uint64_t fileSize, ArchiveHeader* out);
void SetArchiveTables(ArchiveState* state, uint8_t* table);

// ---- the engine's LZ format ----
// A block is a 9-byte header (u32 decompressed size, u32 compressed size including the
// header, escape byte) followed by the codes. With a NULL destination the decompressed
// size is returned without decoding. Returns the decompressed size, or
// kDecompressFailed for a block that does not decode into exactly its declared size
// (a size query never fails unless the size is beyond an int).
constexpr int kDecompressFailed = -1;
int DecompressArchiveData(const void* source, void* dest);
// The same with the caller's bounds: source holds sourceSize bytes, dest destSize.
int DecompressArchiveBlock(const void* source, size_t sourceSize, void* dest, size_t destSize);
