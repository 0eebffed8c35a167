// File times of the Windows file functions as local DateTimeRecords.
#pragma once
#include <windows.h>

#include "engine/system/time.h"

// FileTimeToLocalFileTime, then FileTimeToSystemTime, into the record.
void ConvertFileTimeToDateTime(const FILETIME* fileTime, DateTimeRecord* record);
