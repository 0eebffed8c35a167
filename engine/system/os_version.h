// Operating-system name and code from the version numbers GetVersionExA reports.
#pragma once

struct OsVersionName {
  char name[32];  // "Windows" followed by the version suffix
  int code;       // OsCode of engine_state.h, or -1 when the table gives none
};

// platformId: 0 Win32s, 1 Windows 9x, 2 NT. csdVersion: the service-pack text.
OsVersionName ClassifyOsVersion(int platformId, int major, int minor, const char* csdVersion);
