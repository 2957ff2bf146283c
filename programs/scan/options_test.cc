#include "programs/scan/options.h"

#include <gtest/gtest.h>

#include <vector>

namespace brimet::programs {
namespace {

Options Parse(std::vector<std::string> words) {
  words.insert(words.begin(), {"SCAN.EXE", "C:\\TEMP"});
  std::vector<char*> argv;
  for (std::string& w : words) argv.push_back(w.data());
  return ParseOptions(static_cast<int>(argv.size()), argv.data());
}

TEST(ScanOptionsTest, EachOptionInAnyCaseAndTheFirstBadValueNamed) {
  struct Case {
    std::vector<std::string> words;
    const char* db;
    const char* clamd;
    uint64_t streamMax;
    int timeout;
    long maxAge;
    bool alertsMax;
    const char* bad;
    const char* unknown;
  } cases[] = {
      {{}, "", "", 0, kDefaultTimeoutSeconds, -1, false, "", ""},
      {{"/DB=/var/lib/clamav", "/clamd=/run/clamd.ctl"},
       "/var/lib/clamav",
       "/run/clamd.ctl",
       0,
       120,
       -1,
       false,
       "",
       ""},
      {{"/StreamMax=25M", "/TIMEOUT=30", "/maxage=7", "/alertsmax"},
       "",
       "",
       25 << 20,
       30,
       7,
       true,
       "",
       ""},
      {{"/STREAMMAX=4k"}, "", "", 4096, 120, -1, false, "", ""},
      {{"/MAXAGE=0"}, "", "", 0, 120, 0, false, "", ""},
      {{"/DB="}, "", "", 0, 120, -1, false, "", ""},  // an empty value leaves the default
      // Out of range or no number: the first is named, the scan cannot go on.
      {{"/TIMEOUT=0", "/STREAMMAX=x"}, "", "", 0, 0, -1, false, "/TIMEOUT=0", ""},
      {{"/TIMEOUT=86401"}, "", "", 0, 86401, -1, false, "/TIMEOUT=86401", ""},
      {{"/STREAMMAX=0"}, "", "", 0, 120, -1, false, "/STREAMMAX=0", ""},
      {{"/MAXAGE=100001"}, "", "", 0, 120, 100001, false, "/MAXAGE=100001", ""},
      {{"/TIMEOUT=5M"}, "", "", 0, 0, -1, false, "/TIMEOUT=5M", ""},  // no unit for a time
      {{"/TIMEOUT=1234567890123456"}, "", "", 0, 0, -1, false, "/TIMEOUT=1234567890123456", ""},
      // Another scanner's switches are named and passed over.
      {{"/NOMEM", "/A", "/DB=x", "/SUB"}, "x", "", 0, 120, -1, false, "", "/NOMEM /A /SUB"},
      {{"/ALERTSMAX=1"}, "", "", 0, 120, -1, false, "", "/ALERTSMAX=1"},
  };
  for (const Case& c : cases) {
    std::string trace;
    for (const std::string& w : c.words) trace += w + " ";
    SCOPED_TRACE(trace);
    Options o = Parse(c.words);
    EXPECT_EQ(o.db, c.db);
    EXPECT_EQ(o.clamd, c.clamd);
    EXPECT_EQ(o.streamMax, c.streamMax);
    EXPECT_EQ(o.timeoutSeconds, c.timeout);
    EXPECT_EQ(o.maxAgeDays, c.maxAge);
    EXPECT_EQ(o.alertsMax, c.alertsMax);
    EXPECT_EQ(o.bad, c.bad);
    EXPECT_EQ(o.unknown, c.unknown);
  }
}

}  // namespace
}  // namespace brimet::programs
