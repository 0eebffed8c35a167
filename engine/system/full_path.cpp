// Full paths from relative ones: drive, root and UNC starts, "." and ".." resolved,
// slashes turned into backslashes, double-byte characters never split. The output is
// bounded: a path that does not fit fails instead of running past the buffer.
#include <algorithm>
#include <cstring>

#include "engine/system/stream.h"
#include "engine/system/strings.h"
#include "engine/system/win_file.h"

namespace {

bool IsSeparator(char c) { return c == '\\' || c == '/'; }

char UpperAscii(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }

// Bytes of the character at p (2 for a double-byte character with its trail present).
size_t CharBytes(const char* p, int charset) {
  return (IsLeadByteInCharset(p, charset) && p[1] != '\0') ? 2 : 1;
}

struct PathWriter {
  char* out;
  size_t capacity;
  size_t length;
  bool overflow;
  bool upper;
  int charset;

  void Append(const char* text, size_t count) {
    if (overflow) return;
    if (length + count + 1 > capacity) {
      overflow = true;
      return;
    }
    for (size_t i = 0; i < count;) {
      const size_t n = CharBytes(text + i, charset);
      if (n == 2 && i + 1 < count) {
        out[length++] = text[i];
        out[length++] = text[i + 1];
        i += 2;
        continue;
      }
      out[length++] = upper ? UpperAscii(text[i]) : text[i];
      ++i;
    }
    out[length] = '\0';
  }

  // ".." : back to the previous separator, or to just after a drive colon.
  void RemoveLastComponent() {
    if (overflow) return;
    size_t cut = 0;
    bool found = false;
    for (size_t i = 0; i < length;) {
      const size_t n = CharBytes(out + i, charset);
      if (n == 1 && out[i] == '\\') {
        cut = i;
        found = true;
      } else if (n == 1 && out[i] == ':') {
        cut = i + 1;
        found = true;
      }
      i += n;
    }
    if (!found) cut = 0;
    length = cut;
    out[length] = '\0';
  }
};

}  // namespace

int BuildFullPath(const char* path, char* out, size_t capacity, const char* base, int upperCase) {
  if (!out || capacity == 0) return -1;
  out[0] = '\0';
  char currentDir[kMaxPathBytes];
  if (!base) {
    currentDir[0] = '\0';
    if (upperCase) {
      GetProcessCurrentDir(currentDir, kMaxPathBytes);
    } else {
      GetFileAccessTable()->getCurrentDir(currentDir);
      currentDir[kMaxPathBytes - 1] = '\0';
    }
    base = currentDir;
  }
  PathWriter w{out, capacity, 0, false, upperCase != 0, GetCurrentCharsetIndex()};
  if (!path) {
    w.Append(base, std::strlen(base));
    if (w.overflow) {
      out[0] = '\0';
      return -1;
    }
    return 0;
  }

  const char* scan = path;
  if (IsSeparator(path[0]) && IsSeparator(path[1])) {
    w.Append("\\", 1);
    scan = path + 2;
  } else if (IsSeparator(path[0])) {
    w.Append(base, std::min<size_t>(2, std::strlen(base)));
    scan = path + 1;
  } else if (path[0] != '\0' && path[1] == ':') {
    w.Append(path, 2);
    scan = path + 2;
    if (upperCase ? *scan == '\\' : IsSeparator(*scan)) ++scan;
  } else {
    size_t baseLength = std::strlen(base);
    // One trailing separator of the base goes (never the trail byte of a character).
    if (baseLength > 0 && IsSeparator(base[baseLength - 1]) &&
        ClassifyBytePosition(base, static_cast<int>(baseLength - 1), w.charset) == 0) {
      --baseLength;
    }
    w.Append(base, baseLength);
  }

  const char* component = scan;
  const char* p = scan;
  while (*p != '\0') {
    const size_t n = CharBytes(p, w.charset);
    if (n == 1 && IsSeparator(*p)) {
      const size_t length = static_cast<size_t>(p - component);
      if (length == 1 && component[0] == '.') {
        // current folder: dropped
      } else if (length == 2 && component[0] == '.' && component[1] == '.') {
        w.RemoveLastComponent();
      } else if (length > 0) {
        w.Append("\\", 1);
        w.Append(component, length);
      }
      component = p + 1;
    }
    p += n;
  }
  if (p != component) {
    w.Append("\\", 1);
    w.Append(component, static_cast<size_t>(p - component));
  }
  if (w.overflow) {
    out[0] = '\0';
    return -1;
  }
  return 0;
}

int MakeFullPathSized(const char* path, char* out, size_t capacity, const char* base) {
  return BuildFullPath(path, out, capacity, base, 0);
}

int MakeFullPath(const char* path, char* out, const char* base) {
  return BuildFullPath(path, out, kMaxPathBytes, base, 0);
}

int MakeFullPathForward(const char* path, char* out, const char* base) { return MakeFullPath(path, out, base); }
