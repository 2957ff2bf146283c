#include "files/dos_time.h"

#include <algorithm>

namespace brimet::files {

namespace {

constexpr time_t kDay = 86400;

long OffsetAt(time_t when) {
  tm local{};
  localtime_r(&when, &local);
  return local.tm_gmtoff;
}

}  // namespace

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
  // mktime() reads the time zone again on every call; localtime_r() reads it once. The fields
  // read as universal time, less the offset in force a day before or a day after: the one that
  // gives these fields back. Where both do (the hour a clock goes back) the earlier moment,
  // where neither does (the hour it skips) the offset from before, as mktime() has it.
  const time_t asUniversal = timegm(&t);
  const long before = OffsetAt(asUniversal - kDay), after = OffsetAt(asUniversal + kDay);
  const time_t early = asUniversal - before, late = asUniversal - after;
  const bool earlyFits = OffsetAt(early) == before, lateFits = OffsetAt(late) == after;
  time_t when = early;
  if (earlyFits && lateFits) {
    when = std::min(early, late);
  } else if (lateFits) {
    when = late;
  }
  timespec out{};
  out.tv_sec = when;
  out.tv_nsec = nanoseconds;
  return out;
}

DosDateTime Now() {
  timespec now{};
  clock_gettime(CLOCK_REALTIME, &now);
  return ToDosDateTime(now);
}

}  // namespace brimet::files
