// brimet-base: the file base of a board, outside a run.
//   brimet-base [--base PATH] import UPLOADDIR FILELIST   fills it from an existing board
//   brimet-base [--base PATH] list [--json]               every file and every rejected upload
//   brimet-base [--base PATH] find WORD                   where a file is, or why it was refused
// PATH is the FILE BASE of the configuration (default: the environment's BRIMET_FILE_BASE).
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "files/digest.h"
#include "files/json.h"
#include "files/services.h"
#include "run/file_base.h"
#include "run/file_base_run.h"
#include "run/tell.h"

namespace {

using brimet::files::JsonString;
using brimet::run::FileBase;
using brimet::run::FileRecord;
using brimet::run::OutcomeRecord;

// Fills a file base from a board's file list and upload directory, or prints what a base holds as
// text or JSON. main checks the words, resolves the base path and opens the base: writable for
// import, read-only with a fallback to the snapshot for list and find. Import cuts the list into
// blocks, hashes the file each one names and inserts a row, then does the same for files in the
// directory that no block covered. A growing set of upper-case names links the two passes, so the
// listed files must go first.
constexpr const char* kUsage =
    "usage: brimet-base [--base PATH] import UPLOADDIR FILELIST [DESCRIPTION-COLUMN]\n"
    "       brimet-base [--base PATH] list [--json]\n"
    "       brimet-base [--base PATH] find WORD\n";
constexpr const char* kHelp =
    "       brimet-base --help\n"
    "\n"
    "PATH is the FILE BASE of the configuration (default: the environment's BRIMET_FILE_BASE).\n"
    "import makes the base when it does not exist; a file whose content the base knows already\n"
    "is named and not imported. list and find read the base, or, when they cannot open it (it\n"
    "is the run's alone), the copy PATH.snapshot that each run writes for readers.\n"
    "Exit status: 0 done; 1 the base cannot be opened (or find found nothing); 2 bad usage.\n";
// Columns count from 1. The date takes columns 24 to 31, which leaves two columns before a
// description at 34.
constexpr int kDefaultDescriptionColumn = 34;
constexpr int kDefaultDateColumn = 24;

// One block of a file list: its name, its lines and where it stands.
struct ListedBlock {
  std::string name;
  // Line endings are stripped here. The first element is the line that holds the name, so a parsed
  // block has at least one.
  std::vector<std::string> lines;
  uint64_t offset = 0;
  // The raw text with its line endings, equal to the list's text from offset on. Its length
  // therefore serves as the block's length in the list.
  std::string bytes;
};

// A block starts at a line whose first column is not blank; every line after it that starts
// with a blank, or is empty, belongs to it.
std::vector<ListedBlock> ParseFileList(const std::string& text) {
  std::vector<ListedBlock> blocks;
  size_t at = 0;
  while (at < text.size()) {
    size_t end = text.find('\n', at);
    // The newline stays with its line, and a last line without one ends at the text's size. For
    // "A\nB" the pieces are 0 to 2 and 2 to 3.
    end = end == std::string::npos ? text.size() : end + 1;
    std::string line = text.substr(at, end - at);
    std::string bare = line;
    while (!bare.empty() && (bare.back() == '\n' || bare.back() == '\r')) bare.pop_back();
    bool starts = !bare.empty() && bare[0] != ' ' && bare[0] != '\t';
    if (starts) {
      ListedBlock b;
      b.name = bare.substr(0, bare.find_first_of(" \t"));
      b.offset = at;
      blocks.push_back(b);
    }
    // Lines before the first block, such as an indented heading, belong to nothing and are
    // dropped.
    if (!blocks.empty()) {
      blocks.back().lines.push_back(bare);
      blocks.back().bytes += line;
    }
    at = end;
  }
  return blocks;
}

std::string Field(const std::string& line, int column, size_t width = std::string::npos) {
  // A line too short to reach the column gives an empty field. Without this test substr could
  // throw, or column 0 would wrap to a huge index.
  if (column < 1 || static_cast<size_t>(column) > line.size()) return "";
  return brimet::files::TrimRight(line.substr(static_cast<size_t>(column) - 1, width));
}

int Import(FileBase& base, brimet::files::FileServices& services, const std::string& uploadDir,
           const std::string& fileList, int descriptionColumn) {
  std::string text;
  uint64_t size = 0;
  if (brimet::files::ReadBytesAt(services.view(), fileList, 0, 1u << 30, &text, &size) != 0) {
    std::fprintf(stderr, "brimet-base: cannot read the file list %s\n", fileList.c_str());
    return 1;
  }
  // Names are held in capitals so that case makes no difference. The set starts with the names in
  // the base, from whatever upload directory, and grows during both passes.
  std::set<std::string> known;
  for (const FileRecord& r : base.Files()) known.insert(brimet::files::UpperAscii(r.name));
  uint64_t hashedBytes = 0;
  // Only the time spent in DigestFile is summed, so the printed rate leaves out the work of the
  // base. A failed digest adds its time but no bytes.
  std::chrono::steady_clock::duration hashing{};
  auto digest = [&](const std::string& name, brimet::files::FileDigest* d) {
    auto start = std::chrono::steady_clock::now();
    int16_t rc =
        brimet::files::DigestFile(services.view(), brimet::files::JoinDos(uploadDir, name), d);
    hashing += std::chrono::steady_clock::now() - start;
    if (rc == 0) hashedBytes += d->size;
    return rc == 0;
  };
  int listed = 0, unlisted = 0, missing = 0, skipped = 0, same = 0;
  // A file whose content the base knows already is refused, as a run with DUPLICATES = hash
  // refuses it: named, and no row of its own.
  auto insert = [&](const FileRecord& row) {
    // This record hides the outer set of the same name; Insert fills it with the row that has the
    // same content. The lambda gives -1 on failure, 0 for such a duplicate and 1 for a new row, so
    // callers can add the result to their counter.
    FileRecord known;
    int64_t id = base.Insert(row, true, &known);
    if (id < 0) {
      std::fprintf(stderr, "brimet-base: %s\n", base.LastError().c_str());
      return -1;
    }
    if (id > 0) return 1;
    std::fprintf(stderr, "brimet-base: %s is the same file as %s in %s (%s): not imported\n",
                 row.name.c_str(), known.name.c_str(), known.uploadDir.c_str(),
                 known.state.c_str());
    ++same;
    return 0;
  };
  for (const ListedBlock& b : ParseFileList(text)) {
    brimet::files::FileDigest d;
    // Tested before hashing, so importing the same list again does not read the files already in
    // the base. A second block with the same name is skipped here too.
    if (known.count(brimet::files::UpperAscii(b.name)) != 0) {
      ++skipped;
      continue;
    }
    // A name that cannot be hashed is not put in the set, so a later block with that name gets its
    // own try.
    if (!digest(b.name, &d)) {
      ++missing;
      continue;
    }
    std::vector<std::string> lines;
    for (const std::string& l : b.lines) {
      std::string t = Field(l, descriptionColumn);
      // Removes the margin of continuation lines: "| Second line" becomes "Second line". When
      // nothing but margin is left, find_first_not_of gives npos, and min turns that into the
      // size, so substr yields an empty string instead of throwing.
      lines.push_back(t.substr(std::min(t.size(), t.find_first_not_of(" \t|"))));
    }
    FileRecord row{.name = b.name,
                   .size = static_cast<int64_t>(d.size),
                   .sha256 = d.sha256,
                   .crc32 = brimet::files::CrcText(d.crc32),
                   .date = Field(b.lines[0], kDefaultDateColumn, 8),
                   .description = brimet::run::DescriptionText(lines),
                   .state = "published",
                   .uploadDir = uploadDir,
                   .fileList = fileList,
                   .listOffset = static_cast<int64_t>(b.offset),
                   .listLength = static_cast<int64_t>(b.bytes.size()),
                   .block = b.bytes};
    int added = insert(row);
    if (added < 0) return 1;
    // Recorded for duplicates too (added is 0), or the directory pass would hash the file again
    // and report it a second time.
    known.insert(brimet::files::UpperAscii(b.name));
    listed += added;
  }
  // The files of the upload directory that no block lists still count as known content.
  std::string spec = brimet::files::JoinDos(uploadDir, "*.*");
  for (const std::string& name : services.FindMatches(spec)) {
    brimet::files::FileDigest d;
    // The order matters: the name is looked up before the costly digest. A file that cannot be
    // hashed is passed over without being counted.
    if (name.empty() || known.count(brimet::files::UpperAscii(name)) != 0 || !digest(name, &d))
      continue;
    // No block describes this file, so date, description and the list position keep their
    // defaults.
    FileRecord row{.name = name,
                   .size = static_cast<int64_t>(d.size),
                   .sha256 = d.sha256,
                   .crc32 = brimet::files::CrcText(d.crc32),
                   .state = "unlisted",
                   .uploadDir = uploadDir,
                   .fileList = fileList};
    int added = insert(row);
    if (added < 0) return 1;
    known.insert(brimet::files::UpperAscii(name));
    unlisted += added;
  }
  double seconds = std::chrono::duration<double>(hashing).count();
  // Decimal megabytes: 50,000,000 bytes hashed in 0.25 s print as 50.0 MB and 200 MB/s. A time of
  // zero prints a rate of 0 instead of dividing by it.
  double megabytes = static_cast<double>(hashedBytes) / 1e6;
  std::printf(
      "imported %d listed and %d unlisted files (%d blocks without a file, %d already known, "
      "%d the same file as another)\n"
      "hashed %.1f MB in %.3f s: %.0f MB/s\n",
      listed, unlisted, missing, skipped, same, megabytes, seconds,
      seconds > 0 ? megabytes / seconds : 0.0);
  return 0;
}

std::string FileJson(const FileRecord& r) {
  // JsonString supplies the quotes, so only size, a number, is joined bare.
  return "{\"name\":" + JsonString(r.name) + ",\"size\":" + std::to_string(r.size) +
         ",\"sha256\":" + JsonString(r.sha256) + ",\"crc32\":" + JsonString(r.crc32) +
         ",\"date\":" + JsonString(r.date) + ",\"description\":" + JsonString(r.description) +
         ",\"state\":" + JsonString(r.state) + ",\"published\":" + JsonString(r.published) +
         ",\"upload_dir\":" + JsonString(r.uploadDir) + "}";
}

std::string OutcomeJson(const OutcomeRecord& o) {
  return "{\"name\":" + JsonString(o.name) + ",\"outcome\":" + JsonString(o.outcome) +
         ",\"reason\":" + JsonString(o.reason) + ",\"time\":" + JsonString(o.time) +
         ",\"sha256\":" + JsonString(o.sha256) + "}";
}

// The first description line, as a one-line summary.
std::string FirstLine(const std::string& text) { return text.substr(0, text.find('\n')); }

// Every field as it may stand on the sysop's terminal: an uploader's escape sequences are shown,
// never sent.
void PrintText(const std::vector<FileRecord>& files, const std::vector<OutcomeRecord>& outcomes) {
  using brimet::run::Shown;
  // The strings that Shown returns live until the end of the whole printf statement, which keeps
  // their c_str pointers valid during the call.
  for (const FileRecord& r : files)
    std::printf("%-12s %10lld  %-8s  %-9s %-19s  %s  %s\n", Shown(r.name).c_str(),
                static_cast<long long>(r.size), Shown(r.date).c_str(), Shown(r.state).c_str(),
                Shown(r.published).c_str(), Shown(r.uploadDir).c_str(),
                Shown(FirstLine(r.description)).c_str());
  for (const OutcomeRecord& o : outcomes)
    std::printf("%-12s %-8s  %s  %s\n", Shown(o.name).c_str(), Shown(o.outcome).c_str(),
                Shown(o.time).c_str(), Shown(o.reason).c_str());
}

void PrintJson(const std::vector<FileRecord>& files, const std::vector<OutcomeRecord>& outcomes) {
  std::string out = "{\"files\":[";
  // The separator goes before each element, so no comma trails the last one and an empty list
  // gives "[]".
  for (size_t i = 0; i < files.size(); ++i) out += (i ? ",\n" : "\n") + FileJson(files[i]);
  out += "],\"outcomes\":[";
  for (size_t i = 0; i < outcomes.size(); ++i) out += (i ? ",\n" : "\n") + OutcomeJson(outcomes[i]);
  out += "]}\n";
  std::fputs(out.c_str(), stdout);
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  // Answered before the base path is looked at, so help works with none configured.
  if (args.size() == 1 && args[0] == "--help") {
    std::fputs(kUsage, stdout);
    std::fputs(kHelp, stdout);
    return 0;
  }
  const char* fromEnvironment = std::getenv("BRIMET_FILE_BASE");
  std::string basePath = fromEnvironment ? fromEnvironment : "";
  // --base counts only as the first word. Removing the pair puts the command at args[0], where the
  // tests below expect it, and may leave args empty.
  if (args.size() >= 2 && args[0] == "--base") {
    basePath = args[1];
    args.erase(args.begin(), args.begin() + 2);
  }
  // The counts include the command word itself: three words without a description column, four
  // with one.
  bool import = !args.empty() && args[0] == "import" && (args.size() == 3 || args.size() == 4);
  bool list = !args.empty() && args[0] == "list" &&
              (args.size() == 1 || (args.size() == 2 && args[1] == "--json"));
  bool find = args.size() == 2 && args[0] == "find" && !args[1].empty();
  if (basePath.empty() || !(import || list || find)) {
    std::fputs(kUsage, stderr);
    return 2;
  }
  brimet::files::DosView view = brimet::files::DosView::FromEnvironment(brimet::files::RealHost());
  brimet::files::FileServices services(view);
  brimet::files::DosView::Resolved where = view.Resolve(basePath);
  // Only import makes a base: a name mistyped for the others is said, not made.
  bool missing = where.error == brimet::files::kFileNotFound ||
                 (where.error == 0 && where.stat.kind == brimet::files::EntryKind::kMissing);
  if (missing && !import) {
    std::fprintf(stderr,
                 "brimet-base: no file base %s (a run with FILE BASE, or brimet-base import, "
                 "makes one)\n",
                 basePath.c_str());
    return 1;
  }
  // This text is printed when import's path resolves with an error other than kFileNotFound,
  // because Open is then not called.
  std::string error = "its directory does not exist";
  std::unique_ptr<FileBase> base;
  if (import) {
    if (where.error == 0 || missing) base = FileBase::Open(where.hostPath, &error);
  } else if (where.error == 0) {
    base = FileBase::OpenReadOnly(where.hostPath, &error);
    // The base is the run's alone; the copy it writes at the end of each run is for everyone
    // else.
    std::string snapshotError;
    // The second error is kept apart so that a failure of both can name both reasons.
    if (!base) {
      const std::string snapshot = brimet::run::SnapshotPath(where.hostPath);
      base = FileBase::OpenReadOnly(snapshot, &snapshotError);
      if (base) {
        // Told on stderr, so that the JSON on stdout stays parseable.
        std::fprintf(stderr, "brimet-base: reading %s, the copy of the end of the last run\n",
                     snapshot.c_str());
      } else {
        error += "; its copy " + snapshot + ": " + snapshotError;
      }
    }
  } else {
    error = brimet::files::DosErrorText(where.error);
  }
  if (!base) {
    std::fprintf(stderr, "brimet-base: cannot open the file base %s: %s\n", basePath.c_str(),
                 error.c_str());
    return 1;
  }
  if (import) {
    int column = args.size() == 4 ? std::atoi(args[3].c_str()) : kDefaultDescriptionColumn;
    // atoi gives 0 for a word that is no number, so "abc", "0" and "-3" all fall back to 34. That
    // equals kDefaultDescriptionColumn and has to change along with it.
    return Import(*base, services, args[1], args[2], column > 0 ? column : 34);
  }
  // list passes the empty word, which main refuses for find, so the two share the queries below.
  std::string word = find ? args[1] : "";
  std::vector<FileRecord> files = base->Files(word);
  std::vector<OutcomeRecord> outcomes = base->Outcomes(word);
  // The test of list is needed because find also has two words, and its output is text.
  if (list && args.size() == 2)
    PrintJson(files, outcomes);
  else
    PrintText(files, outcomes);
  std::fflush(stdout);
  // A rejected upload alone counts as found. list gives 0 even when the base is empty.
  return find && files.empty() && outcomes.empty() ? 1 : 0;
}
