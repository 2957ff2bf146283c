// File times as the DOS view shows them: local time, broken down.
#pragma once

#include <time.h>

namespace brimet::files {

struct DosDateTime {
  int year = 1980;  // full year
  int month = 1;    // 1-12
  int day = 1;      // 1-31
  int hour = 0;
  int minute = 0;
  int second = 0;
};

/// A host time in local time.
DosDateTime ToDosDateTime(const timespec& time);
/// The host time of a local date and time; nanoseconds as given.
timespec FromDosDateTime(const DosDateTime& dt, long nanoseconds = 0);
/// The current local date and time.
DosDateTime Now();

}  // namespace brimet::files
