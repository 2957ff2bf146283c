#include "files/dos_time.h"

namespace brimet::files {

DosDateTime ToDosDateTime(const timespec& time) {
  tm t{};
  time_t secs = time.tv_sec;
  localtime_r(&secs, &t);
  return DosDateTime{t.tm_year + 1900, t.tm_mon + 1, t.tm_mday, t.tm_hour, t.tm_min, t.tm_sec};
}

timespec FromDosDateTime(const DosDateTime& dt, long nanoseconds) {
  tm t{};
  t.tm_year = dt.year - 1900;
  t.tm_mon = dt.month - 1;
  t.tm_mday = dt.day;
  t.tm_hour = dt.hour;
  t.tm_min = dt.minute;
  t.tm_sec = dt.second;
  t.tm_isdst = -1;
  timespec out{};
  out.tv_sec = mktime(&t);
  out.tv_nsec = nanoseconds;
  return out;
}

DosDateTime Now() {
  timespec now{};
  clock_gettime(CLOCK_REALTIME, &now);
  return ToDosDateTime(now);
}

}  // namespace brimet::files
