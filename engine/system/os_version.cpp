/*
 * Turns a platform id and version numbers into a display name and a code. ClassifyOsVersion picks
 * the family: 9x names are decided there by minor version, NT ones through the table in Nt. Both
 * start from plain "Windows" with code -1, which an unmatched version keeps.
 */
#include "engine/system/os_version.h"

#include <cstring>

#include "engine/system/engine_state.h"

namespace {
void Append(OsVersionName& out, const char* suffix) {
  size_t used = std::strlen(out.name);
  // Room leaves out the terminator, which strncat writes itself, so a long suffix is cut rather
  // than overrunning the name.
  size_t room = sizeof(out.name) - 1 - used;
  std::strncat(out.name, suffix, room);
}

OsVersionName Nt(int major, int minor) {
  OsVersionName out{"Windows", -1};
  struct Row {
    int major, minor;
    const char* suffix;
    int code;
  };
  // Minor -1 matches any minor version of that major.
  static const Row kRows[] = {
      {3, -1, "NT 3.51", OsNt351}, {4, -1, "4.0", OsNt40},   {5, 0, "2000", OsWin2000}, {5, 1, "XP", OsWinXp},
      {6, 0, "Vista", OsVista},    {6, 1, "7", OsWin7},      {6, 2, "8", OsWin8},       {6, 3, "8.1", OsWin81},
  };
  for (const Row& r : kRows) {
    // 4.7 still matches the "4.0" row through its -1, while 5.2 matches no row and stays "Windows"
    // with -1.
    if (r.major == major && (r.minor < 0 || r.minor == minor)) {
      Append(out, r.suffix);
      out.code = r.code;
      return out;
    }
  }
  // Later versions (6.4 previews, 10 and up) report themselves as 10 or above; they
  // are at least Windows 10 for every "or later" test.
  if (major > 6 || (major == 6 && minor > 3)) {
    Append(out, "10");
    out.code = OsWin10;
  }
  return out;
}
}  // namespace

OsVersionName ClassifyOsVersion(int platformId, int major, int minor, const char* csdVersion) {
  OsVersionName out{"Windows", -1};
  const char* csd = csdVersion ? csdVersion : "";
  switch (platformId) {
    case 0:
      Append(out, "3.1");
      out.code = OsWin31;
      return out;
    case 1:
      if (minor == 0) {
        Append(out, "95");
        // Only the first letter counts, and it changes the name, not the code.
        if (csd[0] == 'C') Append(out, "OSR2");
        out.code = OsWin95;
      } else if (minor == 10) {
        Append(out, "98");
        if (csd[0] == 'A') Append(out, "SE");
        out.code = OsWin98;
      } else if (minor == 90) {
        Append(out, "Me");
        out.code = OsWinMe;
      }
      return out;
    case 2:
      return Nt(major, minor);
    default:
      return out;
  }
}
