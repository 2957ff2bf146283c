#include "run/file_base.h"

#include <gtest/gtest.h>

#include <fstream>

#include "testing/temp_dir.h"

namespace brimet::run {
namespace {

FileRecord Row(const std::string& name, const std::string& sha256, const std::string& state,
               int64_t offset = -1) {
  FileRecord r;
  r.name = name;
  r.size = 1234;
  r.sha256 = sha256;
  r.crc32 = "0A1B2C3D";
  r.date = "12-25-26";
  r.description = "A game\nfor two";
  r.state = state;
  r.uploadDir = "C:\\UP";
  r.inbox = "/bbs/inbox";
  r.fileList = "C:\\FILES.BBS";
  r.listOffset = offset;
  r.listLength = offset >= 0 ? 40 : 0;
  r.block = offset >= 0 ? std::string("GAME.ZIP ...\r\n") : "";
  return r;
}

class FileBaseTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string error;
    base = FileBase::Open(dir / "files.db", &error);
    ASSERT_NE(base, nullptr) << error;
  }
  int64_t Add(const FileRecord& row) {
    FileRecord unused;
    int64_t id = base->Insert(row, false, &unused);
    EXPECT_GT(id, 0) << base->LastError();
    return id;
  }
  testing::TempDir dir;
  std::unique_ptr<FileBase> base;
};

TEST_F(FileBaseTest, RowsKeepEveryFieldAndAreFoundByNameOrDescriptionInAnyCase) {
  Add(Row("GAME.ZIP", "aa", "published", 0));
  Add(Row("TOOL_1%.ZIP", "bb", "unlisted"));
  FileRecord third = Row("OTHER.ZIP", "cc", "published", 40);
  third.description = "Nothing alike";
  Add(third);

  std::vector<FileRecord> all = base->Files();
  ASSERT_EQ(all.size(), 3u);
  const FileRecord& r = all[0];
  EXPECT_EQ(r.name, "GAME.ZIP");
  EXPECT_EQ(r.size, 1234);
  EXPECT_EQ(r.sha256, "aa");
  EXPECT_EQ(r.crc32, "0A1B2C3D");
  EXPECT_EQ(r.date, "12-25-26");
  EXPECT_EQ(r.description, "A game\nfor two");
  EXPECT_EQ(r.state, "published");
  EXPECT_FALSE(r.published.empty());
  EXPECT_EQ(r.listOffset, 0);
  EXPECT_EQ(r.block, "GAME.ZIP ...\r\n");
  EXPECT_EQ(all[1].listOffset, -1);  // an unlisted row has no place in the list

  struct Case {
    const char* word;
    std::vector<std::string> names;
  } cases[] = {
      {"game", {"GAME.ZIP", "TOOL_1%.ZIP"}},  // the name, or the description
      {"FOR TWO", {"GAME.ZIP", "TOOL_1%.ZIP"}},
      {"alike", {"OTHER.ZIP"}},
      {"1%", {"TOOL_1%.ZIP"}},  // LIKE's own characters match only themselves
      {"_", {"TOOL_1%.ZIP"}},
      {"%", {"TOOL_1%.ZIP"}},
      {"nowhere", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.word);
    std::vector<std::string> names;
    for (const FileRecord& f : base->Files(c.word)) names.push_back(f.name);
    EXPECT_EQ(names, c.names);
  }
}

TEST_F(FileBaseTest, OutcomesAreKeptInOrderAndFoundByNameOrReason) {
  ASSERT_TRUE(base->RecordOutcome({"BAD.ZIP", "rejected", "VIRUS Detected", "", "dd"}));
  ASSERT_TRUE(base->RecordOutcome({"LEFT.ZIP", "left", "Uncertified file", "", ""}));
  std::vector<OutcomeRecord> all = base->Outcomes();
  ASSERT_EQ(all.size(), 2u);
  EXPECT_EQ(all[0].name, "BAD.ZIP");
  EXPECT_EQ(all[0].outcome, "rejected");
  EXPECT_EQ(all[0].sha256, "dd");
  EXPECT_FALSE(all[0].time.empty());
  EXPECT_EQ(all[1].sha256, "");
  ASSERT_EQ(base->Outcomes("virus").size(), 1u);
  EXPECT_EQ(base->Outcomes("left.zip")[0].name, "LEFT.ZIP");
}

TEST_F(FileBaseTest, APendingRowIsSettledPublishedOrRemoved) {
  int64_t kept = Add(Row("KEPT.ZIP", "aa", "pending", 100));
  int64_t moved = Add(Row("MOVED.ZIP", "bb", "pending", 140));
  int64_t gone = Add(Row("GONE.ZIP", "cc", "pending", 180));
  FileRecord elsewhere = Row("ELSE.ZIP", "ee", "pending", 0);
  elsewhere.inbox = "/bbs/other";
  Add(elsewhere);

  std::vector<FileRecord> pending = base->Pending("/bbs/inbox", "C:\\FILES.BBS");
  ASSERT_EQ(pending.size(), 3u);  // not another inbox's, nor another list's
  EXPECT_EQ(pending[0].name, "KEPT.ZIP");
  EXPECT_TRUE(pending[0].published.empty());  // no time until it is published
  EXPECT_TRUE(base->Pending("/bbs/inbox", "C:\\OTHER.BBS").empty());
  EXPECT_FALSE(base->BlockClaimed("C:\\FILES.BBS", 100));  // a pending row claims nothing yet

  ASSERT_TRUE(base->SetPublished(kept));            // the place it was given
  ASSERT_TRUE(base->SetPublished(moved, 150, 44));  // the place the block did take
  ASSERT_TRUE(base->Remove(gone));

  EXPECT_TRUE(base->Pending("/bbs/inbox", "C:\\FILES.BBS").empty());
  EXPECT_TRUE(base->BlockClaimed("C:\\FILES.BBS", 100));
  EXPECT_TRUE(base->BlockClaimed("C:\\FILES.BBS", 150));
  EXPECT_FALSE(base->BlockClaimed("C:\\FILES.BBS", 140));
  EXPECT_FALSE(base->BlockClaimed("C:\\FILES.BBS", 180));
  EXPECT_FALSE(base->BlockClaimed("C:\\OTHER.BBS", 100));
  std::vector<FileRecord> all = base->Files();
  ASSERT_EQ(all.size(), 3u);
  EXPECT_EQ(all[1].listLength, 44);
  EXPECT_EQ(all[1].state, "published");
  EXPECT_FALSE(all[1].published.empty());
}

TEST_F(FileBaseTest, ADuplicateIsRefusedOnlyWhenAskedAndNamesTheOldestRow) {
  int64_t first = Add(Row("FIRST.ZIP", "aa", "published", 0));
  Add(Row("SECOND.ZIP", "aa", "pending", 40));

  FileRecord duplicate;
  EXPECT_EQ(base->Insert(Row("THIRD.ZIP", "aa", "pending", 80), true, &duplicate), 0);
  EXPECT_EQ(duplicate.id, first);
  EXPECT_EQ(duplicate.name, "FIRST.ZIP");
  EXPECT_EQ(base->Files().size(), 2u);  // nothing was added

  // A row without a hash is never anyone's duplicate; another hash is not either.
  EXPECT_GT(base->Insert(Row("NOHASH.ZIP", "", "pending", 80), true, &duplicate), 0);
  EXPECT_GT(base->Insert(Row("NEW.ZIP", "ff", "pending", 120), true, &duplicate), 0);
  ASSERT_TRUE(base->FindByHash("aa").has_value());
  EXPECT_EQ(base->FindByHash("aa")->name, "FIRST.ZIP");
  EXPECT_FALSE(base->FindByHash("00").has_value());
}

TEST(FileBaseOpenTest, ADamagedOrForeignFileIsRefusedWithItsReason) {
  testing::TempDir dir;
  std::ofstream(dir / "damaged.db", std::ios::binary) << std::string(4096, '\x5A');
  std::ofstream(dir / "empty.db", std::ios::binary) << "";
  struct Case {
    const char* name;
    bool readOnly;
  } cases[] = {
      {"damaged.db", false},
      {"damaged.db", true},
      {"missing.db", true},  // a reader creates nothing
      {"empty.db", true},    // no file base in it
      {"no-such-dir/files.db", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.name) + (c.readOnly ? " read-only" : ""));
    std::string error;
    std::unique_ptr<FileBase> base = c.readOnly ? FileBase::OpenReadOnly(dir / c.name, &error)
                                                : FileBase::Open(dir / c.name, &error);
    EXPECT_EQ(base, nullptr);
    EXPECT_FALSE(error.empty());
  }
  EXPECT_FALSE(std::filesystem::exists(dir / "missing.db"));
}

}  // namespace
}  // namespace brimet::run
