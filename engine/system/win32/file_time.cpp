// File times as local DateTimeRecords; see file_time.h.
#include "engine/system/win32/file_time.h"

// Weekday and milliseconds are dropped. The shift to local time uses the current daylight saving
// setting, not the one at the file's date.
void ConvertFileTimeToDateTime(const FILETIME* fileTime, DateTimeRecord* record) {
  FILETIME local;
  SYSTEMTIME time{};
  FileTimeToLocalFileTime(fileTime, &local);
  FileTimeToSystemTime(&local, &time);
  record->year = time.wYear;
  record->month = time.wMonth;
  record->day = time.wDay;
  record->hour = time.wHour;
  record->minute = time.wMinute;
  record->second = time.wSecond;
}
