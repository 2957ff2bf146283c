/*
 * Checks the parts of the clamd client that need no running daemon: parsing an address, reading a
 * clamd.conf through an in-memory host, and turning a reply's text into a verdict. Three of the
 * four tests walk a table of cases in one loop, with SCOPED_TRACE naming the entry that failed. No
 * test here makes a ClamdClient, so none opens a session.
 */
#include "programs/scan/clamd.h"

#include <gtest/gtest.h>

#include <cerrno>

#include "programs/scan/verdict.h"
#include "testing/memory_host.h"

namespace brimet::programs {
namespace {

TEST(ClamdAddressTest, APortAfterTheLastColonMakesTcpAndAnythingElseALocalSocket) {
  struct Case {
    const char* text;
    bool tcp;
    // The expected host for a TCP address, the expected path for a local socket; the loop chooses
    // which one to compare by the parsed tcp flag.
    const char* pathOrHost;
    const char* port;
  } cases[] = {
      {"/run/clamav/clamd.ctl", false, "/run/clamav/clamd.ctl", ""},
      {"localhost:3310", true, "localhost", "3310"},
      {"10.0.0.7:3310", true, "10.0.0.7", "3310"},
      {"[::1]:3310", true, "::1", "3310"},
      {"::1:3310", true, "::1", "3310"},
      {"[]:3310", true, "[]", "3310"},  // no host inside the brackets: kept as written
      {"clamd.sock", false, "clamd.sock", ""},
      {"host:", false, "host:", ""},              // no digits after the colon
      {"host:33a0", false, "host:33a0", ""},      // not all digits
      {":3310", false, ":3310", ""},              // no host before it
      {"/tmp/a:3310", false, "/tmp/a:3310", ""},  // a path separator: a socket's name
      {"dir\\a:3310", false, "dir\\a:3310", ""},
      {"", false, "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    ClamdAddress a = ParseClamdAddress(c.text);
    EXPECT_EQ(a.tcp, c.tcp);
    EXPECT_EQ(a.tcp ? a.host : a.path, c.pathOrHost);
    EXPECT_EQ(a.port, c.port);
    // The text is kept whole for both kinds, so "[::1]:3310" still has its brackets here although
    // host has lost them.
    EXPECT_EQ(a.text, c.text);
  }
}

TEST(ClamdConfTest, TheFirstValueOfEachSettingCountsAndCommentsAreSkipped) {
  files::MemoryHostFs host;
  host.AddFile("/etc/clamd.conf",
               "# Comment\n"
               "LocalSocket /run/clamav/clamd.ctl\n"
               "  TCPSocket\t3310  \r\n"
               "#AlertEncrypted yes\n"
               "AlertExceedsMax YES\n"
               "AlertExceedsMax no\n"
               "Foreground\n"
               "StreamMaxLength 25M extra words\n"
               "\n"
               "AlertBrokenExecutables 1");
  ClamdConf conf;
  ASSERT_TRUE(ReadClamdConf(host, "/etc/clamd.conf", &conf));
  struct Case {
    const char* name;
    const char* value;
    // On() is also asked about settings that are not yes-or-no: "3310", "25M" and an empty value
    // must all count as off.
    bool on;
  } cases[] = {
      {"LocalSocket", "/run/clamav/clamd.ctl", false},
      {"TCPSocket", "3310", false},      // trailing blanks and CR are no part of the value
      {"AlertExceedsMax", "YES", true},  // the first of two; "yes" in any case
      {"AlertEncrypted", "", false},     // commented out
      {"Foreground", "", false},         // a name without a value sets nothing
      {"StreamMaxLength", "25M", false},
      {"AlertBrokenExecutables", "1", true},  // the last line needs no line end
      {"localsocket", "", false},             // names are case-sensitive, as clamd reads them
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(conf.Get(c.name), c.value);
    EXPECT_EQ(conf.On(c.name), c.on);
  }
}

TEST(ClamdConfTest, AFileThatCannotBeReadIsRefusedAndLeavesNoSettings) {
  files::MemoryHostFs host;
  ClamdConf conf;
  // An old entry shows that the map is emptied even when the open fails, since ReadClamdConf
  // clears it first.
  conf.settings["Stale"] = "yes";
  EXPECT_FALSE(ReadClamdConf(host, "/etc/missing.conf", &conf));
  EXPECT_TRUE(conf.settings.empty());
  host.AddFile("/etc/clamd.conf", "AlertExceedsMax yes\n");
  // The file now exists, so this call gets past the open and fails in the read. Its setting must
  // not show up afterwards, because lines are parsed only once reading has ended without an error.
  host.FailNext("Read", EIO);
  EXPECT_FALSE(ReadClamdConf(host, "/etc/clamd.conf", &conf));
  EXPECT_TRUE(conf.settings.empty());
}

TEST(ClamdReplyTest, OnlyOkIsCleanAndEveryOtherReplyIsNotExamined) {
  struct Case {
    const char* reply;
    Verdict::Kind kind;
    // Empty for kClean, the signature's name for a FOUND reply that has one, and otherwise the
    // whole reply after "clamd: ".
    const char* detail;
  } cases[] = {
      {"fd[5]: OK", Verdict::kClean, ""},
      {"stream: OK", Verdict::kClean, ""},
      {"stream: Eicar-Signature FOUND", Verdict::kInfected, "Eicar-Signature"},
      {"fd[7]: Win.Test.EICAR_HDB-1 FOUND", Verdict::kInfected, "Win.Test.EICAR_HDB-1"},
      {"stream: Heuristics.Encrypted.Zip FOUND", Verdict::kForEver, "Heuristics.Encrypted.Zip"},
      {"stream: Heuristics.Limits.Exceeded.MaxFileSize FOUND", Verdict::kForEver,
       "Heuristics.Limits.Exceeded.MaxFileSize"},
      {"INSTREAM size limit exceeded. ERROR", Verdict::kForEver,
       "clamd: INSTREAM size limit exceeded. ERROR"},
      {"fd[5]: lstat() failed: No such file or directory. ERROR", Verdict::kPassing,
       "clamd: fd[5]: lstat() failed: No such file or directory. ERROR"},
      {"stream: FOUND", Verdict::kPassing, "clamd: stream: FOUND"},  // no name: no verdict
      {"stream: OK but more", Verdict::kPassing, "clamd: stream: OK but more"},
      {"OK", Verdict::kPassing, "clamd: OK"},  // no "name: " before it
      {"", Verdict::kPassing, "clamd: "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.reply);
    // These replies carry no request number, since RequestOnce and ScanDescriptors take it off
    // first. The word before the colon may vary ("fd[5]", "stream"), but it must be there: a bare
    // "OK" gives kPassing.
    Verdict v = FromClamdReply(c.reply);
    EXPECT_EQ(v.kind, c.kind);
    EXPECT_EQ(v.detail, c.detail);
  }
}

}  // namespace
}  // namespace brimet::programs
