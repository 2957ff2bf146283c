#include <gtest/gtest.h>
#include <locale.h>

#include <cstdlib>
#include <filesystem>

#include "files/dos_time.h"
#include "files/services.h"
#include "testing/memory_host.h"

namespace brimet::files {
namespace {

namespace fs = std::filesystem;

#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#define BRIMET_LEAK_CHECKER 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__) || defined(BRIMET_LEAK_CHECKER)
#include <sanitizer/lsan_interface.h>
// glibc keeps the LOCPATH list that newlocale reads for good; that is not ours to free.
#define BRIMET_IGNORE_LIBC_LEAKS __lsan::ScopedDisabler ignoreLibcLeaks
#else
#define BRIMET_IGNORE_LIBC_LEAKS
#endif

locale_t heldLocale = nullptr;

void ResetTimeLocale() {
  uselocale(LC_GLOBAL_LOCALE);
  if (heldLocale != nullptr) freelocale(heldLocale);
  heldLocale = nullptr;
}

// Makes the LC_TIME locale of this thread the named one, generating it with localedef into a
// directory of the build when the system does not have it. False when it cannot be had.
bool UseTimeLocale(const std::string& name) {
  BRIMET_IGNORE_LIBC_LEAKS;
  ResetTimeLocale();
  // glibc remembers a failed look-up for each path: look on the system's path first.
  unsetenv("LOCPATH");
  locale_t loc = newlocale(LC_TIME_MASK, name.c_str(), nullptr);
  if (loc == nullptr) {
    const char* bin = std::getenv("BRIMET_BIN_DIR");
    std::string dir = bin ? std::string(bin) + "/../test-locales"
                          : (fs::temp_directory_path() / "brimet-test-locales").string();
    fs::create_directories(dir);
    std::string input = name.substr(0, name.find('.'));
    std::string command =
        "localedef -i " + input + " -f UTF-8 '" + dir + "/" + name + "' 2>/dev/null";
    if (!fs::exists(dir + "/" + name) && std::system(command.c_str()) != 0) return false;
    setenv("LOCPATH", dir.c_str(), 1);
    loc = newlocale(LC_TIME_MASK, name.c_str(), nullptr);
    if (loc == nullptr) return false;
  }
  uselocale(loc);
  heldLocale = loc;
  return true;
}

class StampTest : public ::testing::Test {
 protected:
  StampTest() {
    host.AddFile("/f/a.zip", "a", 0644, kStart);
    host.AddFile("/f/ro.zip", "r", 0444, kStart);
    host.AddFile("/f/old.zip", "o", 0644, FromDosDateTime({1975, 1, 1, 10, 0, 0}));
    host.AddDir("/f/dir");
  }
  ~StampTest() override { ResetTimeLocale(); }
  timespec MTime(const std::string& path) {
    HostStat st;
    host.Stat(path, &st);
    return st.mtime;
  }
  static constexpr DosDateTime kStartDt = {1995, 3, 4, 0, 5, 7};
  const timespec kStart = FromDosDateTime(kStartDt, 123456789);
  MemoryHostFs host;
  DosView view{host, nullptr};
  FileServices services{view};
};

struct StampCase {
  const char* time;
  const char* date;
  int16_t error;
  DosDateTime result;  // when error is 0
};

void ExpectStamps(FileServices& services, MemoryHostFs& host, const std::vector<StampCase>& cases,
                  const timespec& start) {
  for (const StampCase& c : cases) {
    SCOPED_TRACE(std::string("time \"") + c.time + "\" date \"" + c.date + "\"");
    host.AddFile("/f/a.zip", "a", 0644, start);
    services.StampFile("\\F\\A.ZIP", c.time, c.date);
    EXPECT_EQ(services.serviceError, c.error);
    HostStat st;
    host.Stat("/f/a.zip", &st);
    if (c.error != 0) {
      EXPECT_EQ(st.mtime.tv_sec, start.tv_sec);
      EXPECT_EQ(st.mtime.tv_nsec, start.tv_nsec);
      continue;
    }
    DosDateTime got = ToDosDateTime(st.mtime);
    EXPECT_EQ(std::vector<int>({got.year, got.month, got.day, got.hour, got.minute, got.second}),
              std::vector<int>({c.result.year, c.result.month, c.result.day, c.result.hour,
                                c.result.minute, c.result.second}));
    // A kept time keeps its full precision; a time from text has none below two seconds.
    EXPECT_EQ(st.mtime.tv_nsec, *c.time ? 0 : start.tv_nsec);
  }
}

TEST_F(StampTest, MonthDayYear) {
  ASSERT_TRUE(UseTimeLocale("C"));
  EXPECT_EQ(DateOrder(), 0);
  ExpectStamps(services, host,
               {
                   {"", "01-05-93", 0, {1993, 1, 5, 0, 5, 7}},
                   {"", "02-29-92", 0, {1992, 2, 29, 0, 5, 7}},
                   {"", "02-29-2000", 0, {2000, 2, 29, 0, 5, 7}},
                   {"", "12/31/1999", 0, {1999, 12, 31, 0, 5, 7}},
                   {"", " 1.\t5- 2099", 0, {2099, 1, 5, 0, 5, 7}},
                   {"", "02-29-93", 81, {}},
                   {"", "13-01-93", 81, {}},
                   {"", "01-05-05", 81, {}},
                   {"", "01-05-79", 81, {}},
                   {"", "01-05-2100", 81, {}},
                   {"", "01-05-1979", 81, {}},
                   {"", "04-31-93", 81, {}},
                   {"", "00-05-93", 81, {}},
                   {"", "01-00-93", 81, {}},
                   {"", "01-05-93 ", 81, {}},
                   {"", "01-05", 81, {}},
                   {"", "01--05-93", 81, {}},
                   {"", "01 -05-93", 81, {}},
                   {"", "x", 81, {}},
                   {"", "99999999999-1-93", 81, {}},
                   {"12", "", 0, {1995, 3, 4, 12, 0, 0}},
                   {"23:59:59", "", 0, {1995, 3, 4, 23, 59, 58}},
                   {"7.05.09pm", "", 0, {1995, 3, 4, 7, 5, 8}},
                   {" \t9:3", "", 0, {1995, 3, 4, 9, 3, 0}},
                   {"0:0:1", "", 0, {1995, 3, 4, 0, 0, 0}},
                   {"9:30", "12-24-98", 0, {1998, 12, 24, 9, 30, 0}},
                   {"24:00", "", 80, {}},
                   {"12:60", "", 80, {}},
                   {"1:2:60", "", 80, {}},
                   {"12:", "", 80, {}},
                   {"12:30x", "", 80, {}},
                   {"12 ", "", 80, {}},
                   {"x", "", 80, {}},
                   {":30", "", 80, {}},
                   {"24:00", "13-01-93", 80, {}},
                   {"", "", 0, kStartDt},
               },
               kStart);
}

TEST_F(StampTest, DayMonthYearAndYearMonthDay) {
  if (!UseTimeLocale("en_GB.UTF-8")) GTEST_SKIP() << "en_GB.UTF-8 cannot be generated";
  EXPECT_EQ(DateOrder(), 1);
  ExpectStamps(services, host,
               {
                   {"", "01-05-93", 0, {1993, 5, 1, 0, 5, 7}},
                   {"", "13-01-93", 0, {1993, 1, 13, 0, 5, 7}},
                   {"", "29-02-92", 0, {1992, 2, 29, 0, 5, 7}},
                   {"", "02-29-92", 81, {}},
               },
               kStart);
  if (!UseTimeLocale("sv_SE.UTF-8")) GTEST_SKIP() << "sv_SE.UTF-8 cannot be generated";
  EXPECT_EQ(DateOrder(), 2);
  ExpectStamps(services, host,
               {
                   {"", "93-01-05", 0, {1993, 1, 5, 0, 5, 7}},
                   {"", "2001-12-31", 0, {2001, 12, 31, 0, 5, 7}},
                   {"", "01-05-93", 81, {}},
               },
               kStart);
}

TEST_F(StampTest, NowAndRefusals) {
  services.StampFile("\\F\\A.ZIP", "*", "");
  EXPECT_EQ(services.serviceError, 0);
  DosDateTime now = Now(), got = ToDosDateTime(MTime("/f/a.zip"));
  EXPECT_EQ(got.year * 10000 + got.month * 100 + got.day, 19950304);
  EXPECT_NEAR(got.hour * 3600 + got.minute * 60 + got.second,
              now.hour * 3600 + now.minute * 60 + now.second, 4);
  EXPECT_EQ(got.second % 2, 0);
  services.StampFile("\\F\\A.ZIP", "", "*");
  got = ToDosDateTime(MTime("/f/a.zip"));
  EXPECT_EQ(got.year * 10000 + got.month * 100 + got.day,
            now.year * 10000 + now.month * 100 + now.day);

  const std::pair<const char*, int16_t> refusals[] = {
      {"\\F\\RO.ZIP", 75},    {"\\F\\DIR", 75},     {"\\F\\NONE.ZIP", 53},
      {"\\NODIR\\A.ZIP", 76}, {"\\F\\OLD.ZIP", 81},  // a kept date before 1980 is not written
  };
  for (const auto& [name, error] : refusals) {
    SCOPED_TRACE(name);
    services.StampFile(name, "12:00", "");
    EXPECT_EQ(services.serviceError, error);
  }
  EXPECT_EQ(MTime("/f/ro.zip").tv_nsec, kStart.tv_nsec);
  EXPECT_EQ(ToDosDateTime(MTime("/f/old.zip")).year, 1975);
  EXPECT_EQ(host.OpenCount(), 0u);
}

}  // namespace
}  // namespace brimet::files
