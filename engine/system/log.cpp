// Engine log; see log.h.
#include "engine/system/log.h"

#include <cstdarg>
#include <cstdio>

#include "engine/system/engine_state.h"
#include "engine/system/memory.h"
#include "engine/system/platform.h"
#include "engine/system/strings.h"
#include "engine/system/time.h"

namespace {

struct LogState {
  int logOff = 0;
  char folder[260] = {};
  int inStartFolder = 0;  // the folder is the kept start folder (folder holds its ANSI name)
  char fileName[256] = "Log.txt";
  int datedName = 0;     // no setter in this program
  int noTimePrefix = 0;  // no setter in this program
  int startTime = 0;
  int indent = 0;
  int midLine = 0;
};

LogState g_log;

// Writers on several threads: the state above and the file's appends go under this
// lock. The allocator writes its reports while holding its own lock, so the log never
// allocates while holding this one (allocator lock first, log lock second).
LazyPlatformLock g_logLock;

struct LogLockScope : LazyPlatformLockScope {
  LogLockScope() : LazyPlatformLockScope(&g_logLock) {}
};

bool LogWritesLocked() { return !g_log.logOff && g_log.folder[0] != '\0'; }

// A work buffer on the stack, or a tracked block for long texts.
class LogBuffer {
 public:
  LogBuffer() = default;
  ~LogBuffer() {
    if (data_ != small_) FreeMem(data_);
  }
  LogBuffer(const LogBuffer&) = delete;
  LogBuffer& operator=(const LogBuffer&) = delete;
  bool Reserve(size_t bytes) {
    if (bytes <= sizeof(small_)) return true;
    data_ = static_cast<char*>(AllocMem(bytes, nullptr, 0xFFFF));
    if (data_) return true;
    data_ = small_;
    return false;
  }
  char* Data() { return data_; }

 private:
  char small_[768];
  char* data_ = small_;
};


// Length of `text` after bare line feeds gain their carriage return. The scan stops at
// the first line feed that already has one; the rest is copied unchanged.
size_t ConvertLineEnds(const char* text, char* out, int charset) {
  size_t written = 0;
  bool previousWasCr = false;
  const char* p = text;
  while (*p != '\0') {
    if (IsLeadByteInCharset(p, charset) && p[1] != '\0') {
      if (out) {
        out[written] = p[0];
        out[written + 1] = p[1];
      }
      written += 2;
      p += 2;
      previousWasCr = false;
      continue;
    }
    if (*p == '\n') {
      if (previousWasCr) break;
      if (out) out[written] = '\r';
      ++written;
    }
    if (out) out[written] = *p;
    ++written;
    previousWasCr = *p == '\r';
    ++p;
  }
  while (*p != '\0') {
    if (out) out[written] = *p;
    ++written;
    ++p;
  }
  if (out) out[written] = '\0';
  return written;
}

void BuildLogPath(char* path, size_t size) {
  if (g_log.inStartFolder) {
    std::snprintf(path, size, "%s", g_log.fileName);
    return;
  }
  size_t length = static_cast<size_t>(StringLength(g_log.folder));
  // A trailing backslash counts only when it is not the trail byte of a double-byte character.
  bool endsWithSeparator =
      length > 0 && g_log.folder[length - 1] == '\\' &&
      ClassifyBytePosition(g_log.folder, static_cast<int>(length - 1), GetCurrentCharsetIndex()) == 0;
  std::snprintf(path, size, "%s%s%s", g_log.folder, endsWithSeparator ? "" : "\\", g_log.fileName);
}

enum class LogFileStep { kDelete, kCreate, kAppend };

// One step on the log's file, in the kept start folder or by its path.
void AppendOrCreate(const char* path, const void* data, size_t size, LogFileStep step) {
  const bool kept = g_log.inStartFolder != 0;
  switch (step) {
    case LogFileStep::kDelete: kept ? PlatformDeleteStartFolderFile(path) : PlatformDeleteFile(path); return;
    case LogFileStep::kCreate: kept ? PlatformCreateNewStartFolderFile(path) : PlatformCreateNewFile(path); return;
    case LogFileStep::kAppend:
      kept ? PlatformAppendStartFolderFile(path, data, size) : PlatformAppendFile(path, data, size);
      return;
  }
}

// True when the last of `length` bytes is a lead byte whose trail byte was cut off.
bool EndsInLoneLeadByte(const char* text, int length) {
  int charset = GetCurrentCharsetIndex();
  int at = 0;
  while (at < length) {
    if (IsLeadByteInCharset(text + at, charset)) {
      if (at == length - 1) return true;
      at += 2;
    } else {
      ++at;
    }
  }
  return false;
}

}  // namespace

int SetLogOutputEnabled(int flag) {
  LogLockScope lock;
  g_log.logOff = flag == 0 ? 1 : 0;
  return 0;
}

int IsLogOutputEnabled() {
  LogLockScope lock;
  return g_log.logOff ? 0 : 1;
}

void SetLogFolder(const char* folder) {
  {
    LogLockScope lock;
    CopyStringN(g_log.folder, folder ? folder : "", sizeof(g_log.folder) - 1);
    g_log.inStartFolder = 0;
  }
  // From here on the log can write, so the allocator's reports may reach it.
  SetMemoryImports(MemoryImports{WriteLog});
}

void SetLogFolderToStartFolder(const char* ansiName) {
  {
    LogLockScope lock;
    if (PlatformKeepStartFolder() != 0) return;
    CopyStringN(g_log.folder, ansiName && ansiName[0] ? ansiName : ".", sizeof(g_log.folder) - 1);
    g_log.inStartFolder = 1;
  }
  SetMemoryImports(MemoryImports{WriteLog});
}

const char* GetLogFolder() { return g_log.folder; }

const char* GetLogFileName() { return g_log.fileName; }

namespace {
int StartLogFileNamed(bool secondCopy) {
  LogLockScope lock;
  if (g_log.logOff) return 0;
  if (secondCopy) {
    CopyString(g_log.fileName, kSecondCopyLogName);
  } else if (g_log.datedName) {
    DateTimeRecord now;
    ReadLocalDateTime(&now);
    std::snprintf(g_log.fileName, sizeof(g_log.fileName), "Log%d_%d_%d_%d_%d_%d.txt", now.year, now.month, now.day,
                  now.hour, now.minute, now.second);
  } else {
    CopyString(g_log.fileName, "Log.txt");
  }
  // Started anew where the lines will go.
  char path[600];
  BuildLogPath(path, sizeof(path));
  AppendOrCreate(path, nullptr, 0, LogFileStep::kDelete);
  AppendOrCreate(path, nullptr, 0, LogFileStep::kCreate);
  g_log.indent = 0;
  g_log.midLine = 0;
  g_log.startTime = GetMillisecondCount();
  return 0;
}
}  // namespace

int StartLogFile() { return StartLogFileNamed(false); }

int StartSecondCopyLogFile() { return StartLogFileNamed(true); }

bool LogWrites() {
  LogLockScope lock;
  return LogWritesLocked();
}

namespace {

// Room for the "%d:" prefix in front of the indent tabs and the converted text, so the
// file receives the whole piece in one append.
constexpr size_t kPrefixRoom = 16;

// What a piece needs of its text: measured once, outside the lock.
struct LogPiece {
  const char* text;
  int charset;       // the scan's, so that the measure and the copy agree
  size_t converted;  // bytes after the line-end conversion
};

// Writes one piece under the log lock: `buffer` holds room for `tabRoom` tabs.
void WritePieceLocked(const LogPiece& piece, char* buffer, size_t tabRoom) {
  size_t indent = g_log.indent > 0 ? static_cast<size_t>(g_log.indent) : 0;
  // An indent raised by another thread after the room was measured counts from the next
  // piece on: the two calls overlapped, either order is theirs.
  if (indent > tabRoom) indent = tabRoom;
  size_t used = 0;
  if (!g_log.midLine) {
    if (!g_log.noTimePrefix) {
      int prefix = std::snprintf(buffer, kPrefixRoom, "%d:", GetMillisecondCount() - g_log.startTime);
      used = prefix > 0 ? static_cast<size_t>(prefix) : 0;
      PlatformDebugOutput(buffer);
    }
    if (indent > 0) {
      char* tabs = buffer + used;
      for (size_t i = 0; i < indent; ++i) tabs[i] = '\t';
      tabs[indent] = '\0';
      PlatformDebugOutput(tabs);
      used += indent;
    }
  }
  char* body = buffer + used;
  ConvertLineEnds(piece.text, body, piece.charset);
  PlatformDebugOutput(body);
  used += piece.converted;

  char path[600];
  BuildLogPath(path, sizeof(path));
  AppendOrCreate(path, buffer, used, LogFileStep::kAppend);
  size_t length = static_cast<size_t>(StringLength(piece.text));
  g_log.midLine = piece.text[length - 1] != '\n' ? 1 : 0;
}

}  // namespace

int WriteLog(const char* text) {
  if (!text || text[0] == '\0') return -1;
  size_t tabRoom = 0;
  {
    LogLockScope lock;
    if (!LogWritesLocked()) return -1;
    tabRoom = g_log.indent > 0 ? static_cast<size_t>(g_log.indent) : 0;
  }
  // Made before the lock is taken again (see the lock's note).
  LogPiece piece{text, GetCurrentCharsetIndex(), 0};
  piece.converted = ConvertLineEnds(text, nullptr, piece.charset);
  LogBuffer buffer;
  if (!buffer.Reserve(kPrefixRoom + tabRoom + piece.converted + 1)) return -1;

  LogLockScope lock;
  if (!LogWritesLocked()) return -1;
  AddScreenLogText(text);
  WritePieceLocked(piece, buffer.Data(), tabRoom);
  return -1;
}

int WriteLogForward(const char* text) { return WriteLog(text); }

int WriteDebugOutputCopy(const char* text) {
  if (LogWrites() && text) PlatformDebugOutput(text);
  return 0;
}

int WriteLogFormat(const char* format, ...) {
  constexpr int kLimit = 1024;
  char buffer[kLimit + 1];
  va_list arguments;
  va_start(arguments, format);
  int length = std::vsnprintf(buffer, kLimit, format, arguments);
  va_end(arguments);
  if (length < 0) return -1;
  if (length >= kLimit) {
    // Cut to fit; a double-byte character split by the cut loses its lone lead byte.
    length = kLimit - 1;
    if (EndsInLoneLeadByte(buffer, length)) --length;
  }
  // One line break: a text that already ends in one gets no second.
  if (length == 0 || buffer[length - 1] != '\n') buffer[length++] = '\n';
  buffer[length] = '\0';
  return WriteLog(buffer);
}

int IncreaseLogIndent() {
  LogLockScope lock;
  ++g_log.indent;
  return 0;
}

int DecreaseLogIndent() {
  LogLockScope lock;
  if (g_log.indent > 0) --g_log.indent;
  return 0;
}
