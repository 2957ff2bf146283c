/*
 * Runs the file services on a host kept in memory, where a test can set modes and times, record
 * the calls made and count the files left open. The fixture gives the tests a small tree under
 * drive C and a mapping for drive D. Expected errors are written as plain numbers, so a changed
 * constant is noticed. The last test stands apart: it compares the DOS time conversion with the C
 * library's and switches the time zone of the whole process while it runs.
 */
#include "files/services.h"

#include <fcntl.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <string>

#include "files/dos_time.h"
#include "testing/memory_host.h"

namespace brimet::files {
namespace {

// The order of the members matters: the view is built on the host and the services on the view.
// They are destroyed the other way round, so the services can still close files through a living
// host.
class ServicesTest : public ::testing::Test {
 protected:
  ServicesTest() {
    host.AddDir("/bbs");
    host.AddFile("/up/file.zip", "data");
    host.ChangeDir("/bbs");
  }
  MemoryHostFs host;
  DosView view{host, "C=/;D=/srv/cdrom"};
  FileServices services{view};
};

TEST_F(ServicesTest, MissingFileAgainstMissingDirectory) {
  EXPECT_TRUE(services.FindFile("C:\\UP\\FILE.ZIP"));
  EXPECT_EQ(services.serviceError, 0);
  // A missing file is a plain "no" for FindFile, while a missing directory is error 76. OpenFile
  // needs the file, so it reports 53 for the first case.
  EXPECT_FALSE(services.FindFile("C:\\UP\\NONE.ZIP"));
  EXPECT_EQ(services.serviceError, 0);
  EXPECT_FALSE(services.FindFile("C:\\NODIR\\NONE.ZIP"));
  EXPECT_EQ(services.serviceError, 76);

  int16_t handle = 0;
  services.OpenFile("C:\\UP\\NONE.ZIP", handle);
  EXPECT_EQ(handle, -1);
  EXPECT_EQ(services.serviceError, 53);
  services.OpenFile("C:\\NODIR\\NONE.ZIP", handle);
  EXPECT_EQ(services.serviceError, 76);
}

TEST_F(ServicesTest, WritesAtTheStartAndRefusesEmptyTextAndStandardHandles) {
  int16_t handle = -1;
  services.OpenFile("\\UP\\FILE.ZIP", handle);
  ASSERT_GE(handle, 5);
  // Recording starts after the open, so an empty call list proves that the empty text never
  // reached the host.
  host.recording = true;
  services.WriteText(handle, "");
  EXPECT_EQ(services.serviceError, 83);
  EXPECT_TRUE(host.calls().empty());
  // Two bytes written at offset 0 turn "data" into "DAta" and leave the length at 4. The line end
  // then goes to offset 4.
  services.WriteText(handle, "DA");
  EXPECT_EQ(services.serviceError, 0);
  EXPECT_EQ(services.FileLength(handle), 4);
  services.SeekFile(handle, services.FileLength(handle));
  services.WriteText(handle, "\r\n");
  services.CloseFile(handle);
  EXPECT_EQ(services.serviceError, 0);
  EXPECT_EQ(host.Contents("/up/file.zip"), "DAta\r\n");

  size_t before = host.calls().size();
  for (int16_t standard = 0; standard <= 4; ++standard) {
    SCOPED_TRACE(standard);
    services.CloseFile(standard);
    EXPECT_EQ(services.serviceError, 52);
  }
  EXPECT_EQ(host.calls().size(), before);  // nothing was closed
  services.CloseFile(handle);              // closed already
  EXPECT_EQ(services.serviceError, 52);
}

TEST_F(ServicesTest, DirRecordBytes) {
  timespec when = FromDosDateTime({1999, 12, 31, 0, 5, 0});
  host.AddFile("/up/list.txt", std::string(1234, 'x'), 0444, when);
  host.AddFile("/up/readme", "", 0644, FromDosDateTime({2005, 1, 5, 14, 7, 0}));
  int32_t total = 0;
  std::vector<DirRecord> records;
  services.ReadDirInfo("C:\\UP\\*.*", total, records);
  ASSERT_EQ(services.serviceError, 0);
  ASSERT_EQ(records.size(), 3u);  // file.zip, list.txt, readme in byte order
  // The empty readme adds nothing to the 4 and 1234 bytes.
  EXPECT_EQ(total, 4 + 1234);
  const std::string& rec = records[1].bytes;
  ASSERT_EQ(rec.size(), 30u);
  // 1234 is 0x04D2, stored with the low byte first. The explicit length of 15 keeps the two zero
  // bytes, where a plain C string would stop.
  EXPECT_EQ(rec.substr(0, 15), std::string("list    txt\xd2\x04\0\0", 15));
  EXPECT_EQ(records[1].BaseName(), "list    ");
  EXPECT_EQ(records[1].Extension(), "txt");
  EXPECT_EQ(records[1].FileSize(), 1234u);
  EXPECT_EQ(rec.substr(DirRecord::kDateOffset, 8), "12-31-99");
  EXPECT_EQ(rec.substr(DirRecord::kTimeOffset, 6), "12:05a");
  EXPECT_EQ(rec[DirRecord::kAttrOffset], 0x21);  // archive, read-only
  // The month is padded with a blank, the day and the year with a zero.
  EXPECT_EQ(records[2].Date(), " 1-05-05");
  EXPECT_EQ(records[2].Time(), " 2:07p");
  EXPECT_EQ(records[2].Extension(), "   ");
}

TEST_F(ServicesTest, FindMatchesListsTheMatchingFilesInDirectoryOrder) {
  host.AddFile("/up/b.txt", "");
  EXPECT_EQ(services.FindMatches("\\UP\\*.*"), (std::vector<std::string>{"b.txt", "file.zip"}));
  EXPECT_EQ(services.serviceError, 0);
  EXPECT_EQ(services.FindMatches("\\UP\\*.ARJ"), std::vector<std::string>{});
  EXPECT_EQ(services.serviceError, 0);
  // FileExists would still search for 79 characters; this service refuses them.
  EXPECT_EQ(services.FindMatches(std::string(79, 'A')), std::vector<std::string>{});
  EXPECT_EQ(services.serviceError, 64);
}

TEST_F(ServicesTest, SplitSpec) {
  host.AddDir("/srv/cdrom/files");
  // This sets the current directory of D while C stays the current drive. "D:X" is therefore
  // filled with "\files\" and "FILE.ZIP" with "\bbs\". Parts that were typed keep their case;
  // filled-in ones have the host's spelling.
  services.ChangeDir("D:\\FILES");
  const struct {
    const char* spec;
    const char *drive, *path, *name, *ext;
  } cases[] = {
      {"C:\\UP\\FILE.ZIP", "C:", "\\UP\\", "FILE", ".ZIP"},
      {"FILE.ZIP", "C:", "\\bbs\\", "FILE", ".ZIP"},
      {"D:X", "D:", "\\files\\", "X", ""},
      {"A.B.C", "C:", "\\bbs\\", "A", ".B.C"},
      {"C:\\UP\\", "C:", "\\UP\\", "", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.spec);
    std::string drive, path, name, ext;
    services.SplitSpec(c.spec, drive, path, name, ext);
    EXPECT_EQ(drive, c.drive);
    EXPECT_EQ(path, c.path);
    EXPECT_EQ(name, c.name);
    EXPECT_EQ(ext, c.ext);
  }
  // The old contents show that an empty spec clears all four results.
  std::string drive = "x", path = "x", name = "x", ext = "x";
  host.recording = true;
  services.SplitSpec("", drive, path, name, ext);
  EXPECT_EQ(drive + path + name + ext, "");
  EXPECT_TRUE(host.calls().empty());  // the current drive is not looked at
}

TEST_F(ServicesTest, DirectoriesAndDeletes) {
  services.MakeDir("C:\\BBS\\NEW");
  EXPECT_EQ(services.serviceError, 0);
  services.MakeDir("C:\\BBS\\new");  // exists already, whatever the case
  EXPECT_EQ(services.serviceError, 75);
  services.ChangeDir("NEW");
  EXPECT_EQ(services.CurrentDir(""), "\\bbs\\NEW");
  // Refused although the directory is empty, because it is the current one; after the step up the
  // same call succeeds.
  services.RemoveDir("\\BBS\\NEW");
  EXPECT_EQ(services.serviceError, 75);  // it is current
  services.ChangeDir("..");
  services.RemoveDir("\\BBS\\NEW");
  EXPECT_EQ(services.serviceError, 0);
  services.DeleteFile("\\UP\\*.ZIP");
  EXPECT_EQ(services.serviceError, 53);
  EXPECT_TRUE(host.Exists("/up/file.zip"));
  services.DeleteFile("\\UP\\FILE.ZIP");
  EXPECT_EQ(services.serviceError, 0);
  EXPECT_FALSE(host.Exists("/up/file.zip"));
  EXPECT_EQ(services.CurrentDir("q"), "");
  EXPECT_EQ(services.serviceError, 77);
}

// Every service that takes a name, with a name it must refuse or survive.
TEST_F(ServicesTest, BadNamesNeverCrash) {
  const std::string names[] = {
      std::string(79, 'A'),
      std::string(300, 'B'),
      std::string(100000, '\\'),
      std::string("\\UP\\FILE.ZIP\0..\\..\\x", 20),
      std::string(1, '\0'),
      std::string("C:"),
      std::string(":"),
      std::string("\\\\\\..\\..\\"),
      std::string("C:\\UP\\\xff\xfe.ZIP"),
  };
  // The errors of most calls are left unchecked. What counts is that the calls return, that the
  // sample file keeps its contents and that no file stays open.
  for (const std::string& name : names) {
    SCOPED_TRACE(name.substr(0, 40));
    int16_t handle = 0, status = 0;
    int32_t total = 0;
    std::vector<DirRecord> records;
    std::string buffer(4096, ' '), a, b, c, d;
    services.FileExists(name);
    services.FindFile(name);
    services.CountDirs(name);
    services.CountFiles(name);
    services.FindMatches(name);
    services.ReadDirInfo(name, total, records);
    services.OpenFile(name, handle);
    if (handle >= 0) services.CloseFile(handle);
    // The added letters give the creating calls names of their own, and the deletes further down
    // use the same names to clear away what was made.
    services.CreateEmptyFile(name + "X");
    services.MakeDir(name + "D");
    services.ChangeDir(name);
    services.RemoveDir(name + "D");
    services.DeleteFile(name + "X");
    services.SplitSpec(name, a, b, c, d);
    services.StampFile(name, "12:00", "01-01-99");
    services.CountLines(name, buffer);
    services.ReadLine(name, status);
    // The empty name closes the line reader's file, which the open count at the end depends on.
    services.ReadLine("", status);
    // A C call would stop at the zero byte and see only "\UP\FILE.ZIP", so the delete has to be
    // refused before it reaches the sample file.
    if (name.find('\0') != std::string::npos) {
      services.DeleteFile(name);
      EXPECT_EQ(services.serviceError, 64);
    }
    if (name.size() > 78) {
      services.CreateEmptyFile(name);
      EXPECT_EQ(services.serviceError, 64);
    }
  }
  EXPECT_EQ(host.Contents("/up/file.zip"), "data");
  EXPECT_EQ(host.OpenCount(), 0u);
}

TEST_F(ServicesTest, NameLimits) {
  // The prefix "\UP\" counts as 4 characters, so 60 and 74 letters make names of 64 and 78.
  std::string at64 = "\\UP\\" + std::string(60, 'n');
  std::string at65 = at64 + "n";
  std::string at78 = "\\UP\\" + std::string(74, 'n');
  host.AddFile("/up/" + std::string(60, 'n'), "x");
  host.AddFile("/up/" + std::string(74, 'n'), "x");
  // StampFile refuses 65 characters, while FindFile accepts 78. The expected 64 is the error
  // number, not a length.
  services.StampFile(at65, "", "");
  EXPECT_EQ(services.serviceError, 64);
  EXPECT_TRUE(services.FindFile(at78));
  EXPECT_FALSE(services.FindFile(at78 + "n"));
  EXPECT_EQ(services.serviceError, 64);
  services.CreateEmptyFile("");
  EXPECT_EQ(services.serviceError, 64);
}

// A DOS date and time is the moment mktime() makes of it, in zones with and without summer
// time, at the hour a clock goes back (the earlier of the two) and the hour it skips.
TEST(DosTime, ADosDateTimeIsTheMomentMktimeMakesOfIt) {
  const char* old = std::getenv("TZ");
  // Copied because setenv may make the pointer from getenv invalid.
  const std::string kept = old != nullptr ? old : "";
  for (const char* zone : {"UTC", "Europe/Berlin", "America/New_York", "Australia/Lord_Howe"}) {
    setenv("TZ", zone, 1);
    tzset();
    for (int year : {1980, 1996, 2024, 2099}) {
      for (int month = 1; month <= 12; ++month) {
        // Days 25 to 31 hold the last Sunday of a 31-day month, when Berlin's clock changes in
        // 2024. Days that a month lacks are wanted too: mktime carries April 31 over to May 1, and
        // the conversion must agree.
        for (int day : {1, 15, 25, 26, 27, 28, 29, 30, 31}) {
          for (int hour = 0; hour < 24; ++hour) {
            // Lord Howe Island moves its clock by half an hour, so full hours alone would miss a
            // part of the change.
            for (int minute : {0, 30}) {
              tm t{};
              t.tm_year = year - 1900;
              t.tm_mon = month - 1;
              t.tm_mday = day;
              t.tm_hour = hour;
              t.tm_min = minute;
              // With -1 mktime works out for itself whether summer time holds.
              t.tm_isdst = -1;
              const time_t want = mktime(&t);
              ASSERT_EQ(FromDosDateTime({year, month, day, hour, minute, 0}, 5).tv_sec, want)
                  << zone << " " << year << "-" << month << "-" << day << " " << hour << ":"
                  << minute;
            }
          }
        }
      }
    }
  }
  // An unset TZ means the system's zone and an empty one means UTC, so the two are restored
  // differently.
  if (old != nullptr) {
    setenv("TZ", kept.c_str(), 1);
  } else {
    unsetenv("TZ");
  }
  tzset();
}

}  // namespace
}  // namespace brimet::files
