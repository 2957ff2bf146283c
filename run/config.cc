#include "run/config.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <vector>

#include "run/fatal.h"
#include "run/tell.h"

namespace brimet::run {
namespace {

constexpr int kConfigLines = 18;
// The "[brimet]" section after line 18 is read up to this many lines.
constexpr size_t kMaxLines = kConfigLines + 1000;
// The columns that a line of 0 (or no number) leaves at their defaults.
constexpr int16_t kDefaultSizeColumn = 14;
constexpr int16_t kDefaultDateColumn = 24;
constexpr int16_t kDefaultDescriptionColumn = 34;
constexpr size_t kMaxMoveDir = 64 - 1 - 12;  // a copy's name: the directory, "\", 8.3 name
constexpr size_t kMaxProgram = 78;
// A setting is a path or a number: a line beyond this is kept only up to it.
constexpr size_t kMaxLineBytes = 65536;

std::string TrimBlanksAndNuls(const std::string& text) {
  size_t b = 0, e = text.size();
  while (b < e && (text[b] == ' ' || text[b] == '\0')) ++b;
  while (e > b && (text[e - 1] == ' ' || text[e - 1] == '\0')) --e;
  return text.substr(b, e - b);
}

// The configuration file's first lines. A line ends at CR LF, LF alone or CR alone. A file that
// cannot be found or read gives no lines; missing lines read as empty.
class ConfigLines {
 public:
  ConfigLines(const std::string& dosName, files::FileServices& services) {
    if (dosName.empty()) return;
    files::DosView::Resolved r = services.view().Resolve(dosName);
    if (r.error != 0 || r.stat.kind != files::EntryKind::kRegular) {
      readError_ = r.error != 0 ? r.error : files::kFileNotFound;
      return;
    }
    files::HostFs& host = services.host();
    int fd = -1;
    if (int err = host.Open(r.hostPath, O_RDONLY, 0, &fd); err != 0) {
      readError_ = files::ErrnoToServiceError(err);
      return;
    }
    Load(host, fd);
    host.Close(fd);
  }

  /// The error that kept the file from being read; 0 when it was read.
  files::ServiceError readError() const { return readError_; }
  /// The file began with a UTF-8 byte-order mark, which was skipped.
  bool hadByteOrderMark() const { return byteOrderMark_; }

  /// The next line, trimmed of blanks and NULs at both ends.
  std::string Next() {
    if (next_ >= lines_.size()) return "";
    return TrimBlanksAndNuls(lines_[next_++]);
  }

  /// The lines after line 18, as they stand.
  std::vector<std::string> Rest() const {
    if (lines_.size() <= kConfigLines) return {};
    return std::vector<std::string>(lines_.begin() + kConfigLines, lines_.end());
  }

 private:
  void Load(files::HostFs& host, int fd) {
    std::string line;
    bool afterCr = false;
    bool first = true;
    char buf[4096];
    size_t got = 0;
    while (lines_.size() < kMaxLines && host.Read(fd, buf, sizeof buf, &got) == 0 && got > 0) {
      size_t start = 0;
      // A UTF-8 editor may put a byte-order mark first; it is never part of a DOS name.
      if (first && got >= 3 && std::string(buf, 3) == "\xEF\xBB\xBF") {
        byteOrderMark_ = true;
        start = 3;
      }
      first = false;
      for (size_t i = start; i < got && lines_.size() < kMaxLines; ++i) {
        char c = buf[i];
        if (afterCr && c == '\n') {
          afterCr = false;
          continue;
        }
        afterCr = c == '\r';
        if (c == '\r' || c == '\n') {
          lines_.push_back(std::move(line));
          line.clear();
        } else if (line.size() < kMaxLineBytes) {
          line.push_back(c);
        }
      }
    }
    // The last line, without a line end, ends at its first ^Z, the end mark of DOS text files.
    line = line.substr(0, line.find('\x1A'));
    if (!line.empty() && lines_.size() < kMaxLines) lines_.push_back(std::move(line));
  }

  std::vector<std::string> lines_;
  size_t next_ = 0;
  files::ServiceError readError_ = 0;
  bool byteOrderMark_ = false;
};

// Ends the run for a setting: the line, its value and why it cannot be used.
[[noreturn]] void Refuse(FatalCode code, int line, const std::string& value,
                         const std::string& why) {
  FatalError(code, "line " + std::to_string(line) + " \"" + value + "\": " + why);
}

// The host's reason why a name is not a file or directory it can use: its error, else "".
std::string HostReason(const std::string& name, files::FileServices& services) {
  files::DosView::Resolved r = services.view().Resolve(name);
  if (r.error != 0) return files::DosErrorText(r.error);
  if (r.stat.kind == files::EntryKind::kMissing) return files::DosErrorText(files::kFileNotFound);
  return "";
}

// Why the directory of line 2 or 3 is refused.
std::string DirectoryReason(const std::string& dir, files::FileServices& services) {
  if (dir.empty()) return "no directory given";
  char last = dir.back();
  if (last == '\\' || last == '/')
    return std::string("the directory must be given without a trailing ") + last;
  if (services.CountDirs(dir) >= 1)
    return "the directory is " + std::to_string(dir.size()) + " characters long; at most " +
           std::to_string(kMaxMoveDir) + " fit";
  std::string host = HostReason(dir, services);
  return host.empty() ? "not a directory" : "no such directory (" + host + ")";
}

// The directory of a program line holds the program, else ends the run with the code.
void RequireProgram(const std::string& program, const char* name, FatalCode code, int line,
                    const std::string& value, files::FileServices& services) {
  if (services.FileExists(program)) return;
  std::string host = HostReason(program, services);
  Refuse(code, line, value,
         std::string("no ") + name + " in the directory" + (host.empty() ? "" : " (" + host + ")"));
}

// A signed decimal number from the start of the text; anything else reads as 0.
int16_t ReadNumber(const std::string& text) {
  size_t i = 0;
  while (i < text.size() && (text[i] == ' ' || text[i] == '\t')) ++i;
  bool negative = false;
  if (i < text.size() && (text[i] == '-' || text[i] == '+')) negative = text[i++] == '-';
  long value = 0;
  for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
    value = value * 10 + (text[i] - '0');
    if (value > 32768) break;
  }
  if (negative) value = -value;
  if (value > INT16_MAX) value = INT16_MAX;
  if (value < INT16_MIN) value = INT16_MIN;
  return static_cast<int16_t>(value);
}

// A run starting at the same moment in another inbox may be making the same file: what it
// has written is never cut.
void CreateWhenMissing(const std::string& name, files::FileServices& services) {
  services.CreateFileIfMissing(name);
}

// A switch line: "Y" turns the feature on, "N" or nothing leaves it off, and its following
// lines are then read and ignored, so the lines after them keep their meaning. Any other value
// ends the run when `strict` (line 12: scanning is never off by a typing slip) and otherwise
// reads as "N", with a line on standard error.
bool ReadSwitch(ConfigLines& lines, int number, int featureLines, bool strict) {
  std::string value = lines.Next();
  std::string upper = files::UpperAscii(value);
  bool on = upper == "Y";
  if (!on && !upper.empty() && upper != "N") {
    std::string said = "brimet: line " + std::to_string(number) + " \"" +
                       Shown(value.substr(0, 60)) + "\": only Y or N";
    if (strict) throw SettingsError{said};
    Tell(said + "; read as N");
  }
  if (!on)
    for (int i = 0; i < featureLines; ++i) lines.Next();
  return on;
}

// A name relative to the current directory, made absolute against it: the run works in its
// private directory later, and its settings keep meaning what they meant where it started.
// A name that starts at a root is left as it is.
std::string Absolute(const std::string& name, files::FileServices& services) {
  if (name.empty()) return name;
  bool hasDrive = name.size() >= 2 && name[1] == ':';
  std::string rest = hasDrive ? name.substr(2) : name;
  if (!rest.empty() && (rest[0] == '\\' || rest[0] == '/')) return name;
  char drive = hasDrive ? files::UpperAscii(name.substr(0, 1))[0]
                        : static_cast<char>(services.CurrentDrive());
  std::string dir = services.CurrentDir(std::string(1, drive));
  if (dir.empty()) return name;  // an invalid drive: the checks below refuse it
  return std::string(1, drive) + ":" + files::JoinDos(dir, rest);
}

// Whether the file of this name would lie in the inbox (the start directory) or below it,
// where any uploader could put a link to any file in its place.
bool LiesInInbox(const std::string& name, files::FileServices& services) {
  files::DosView::Resolved r = services.view().Resolve(name);
  if (r.error != 0 && r.error != 53) return false;
  std::string inbox;
  if (services.host().CurrentDir(&inbox) != 0) return false;
  files::HostStat dirStat, inboxStat;
  if (services.host().Stat(r.hostDir, &dirStat) == 0 &&
      services.host().Stat(inbox, &inboxStat) == 0 && dirStat.device == inboxStat.device &&
      dirStat.inode == inboxStat.inode)
    return true;
  return r.hostDir.size() > inbox.size() && r.hostDir.compare(0, inbox.size(), inbox) == 0 &&
         r.hostDir[inbox.size()] == '/';
}

// A board file that lies in the inbox ends the run with its line's code.
void RefuseInInbox(const std::string& name, const char* what, int16_t code, int line,
                   const std::string& value, files::FileServices& services) {
  if (!LiesInInbox(name, services)) return;
  Refuse(code, line, value,
         std::string("the ") + what + " lies in the inbox, where an uploader could replace it");
}

// Says on standard error when someone other than the run's user can write the directory of
// line 2 or 3: such a user could put an unscanned file where the board offers files, or rename
// one over a published file. The board only reads there; the inbox is the only directory it
// writes.
void TellOthersCanWrite(int line, const std::string& dir, const char* fix,
                        files::FileServices& services) {
  files::DosView::Resolved r = services.view().Resolve(dir);
  files::HostStat st;
  if (r.error != 0 || services.host().Stat(r.hostPath, &st) != 0) return;
  bool othersWrite = (st.mode & 022) != 0;
  if (!othersWrite && st.uid == geteuid()) return;
  char mode[8];
  std::snprintf(mode, sizeof mode, "%04o", st.mode & 07777);
  std::string who = othersWrite ? ((st.mode & 020) != 0 ? "its group" : "every user")
                                : "its owner (uid " + std::to_string(st.uid) + ")";
  Tell("brimet: line " + std::to_string(line) + " \"" + Shown(dir) + "\": " + who +
       " can write this directory (mode " + mode +
       "), and could put unscanned files there or replace published ones; make it the run's " +
       "user's and " + fix);
}

}  // namespace

std::string DosPathVariable() {
  const char* path = std::getenv("PATH");
  std::string value = path ? path : "";
  for (char& c : value)
    if (c == ':') c = ';';
  return value;
}

std::string FindOnPath(const std::string& name, const std::string& pathValue,
                       files::FileServices& services) {
  std::string list = ";" + pathValue;
  bool hasPoint = name.find('.') != std::string::npos;
  size_t start = 0;
  for (;;) {
    size_t end = list.find(';', start);
    std::string entry =
        list.substr(start, end == std::string::npos ? std::string::npos : end - start);
    if (!entry.empty() && entry.back() != ':' && entry.back() != '\\') entry += "\\";
    std::string base = entry + name;
    if (hasPoint) {
      if (services.FindFile(base)) return base;
    } else {
      for (const char* ext : {".COM", ".EXE", ".BAT"})
        if (services.FindFile(base + ext)) return base + ext;
    }
    if (end == std::string::npos) return "";
    start = end + 1;
  }
}

Config ReadConfig(const std::string& commandTail, files::FileServices& services) {
  size_t first = commandTail.find_first_not_of(" \t");
  if (first == std::string::npos)
    FatalError(kFatalNoArguments, "no configuration file named (brimet CONFIG)");
  std::string name = TrimBlanksAndNuls(commandTail.substr(first));
  std::string found = FindOnPath(name, DosPathVariable(), services);
  ConfigLines lines(found, services);
  if (lines.hadByteOrderMark())
    Tell("brimet: " + Shown(found) + ": the UTF-8 byte-order mark before line 1 is skipped");

  Config c;
  std::string value = lines.Next();
  c.fileListPath = Absolute(value, services);
  if (c.fileListPath.empty()) {
    if (found.empty())
      FatalError(kFatalFileList,
                 name + ": no such file in the current directory or on PATH" +
                     (name.find('.') == std::string::npos
                          ? " (a name without a point is looked up as .COM, .EXE and .BAT)"
                          : ""));
    if (lines.readError() != 0)
      FatalError(kFatalFileList,
                 found + ": cannot be read (" + files::DosErrorText(lines.readError()) + ")");
    Refuse(kFatalFileList, 1, value, "the file list must be named");
  }
  RefuseInInbox(c.fileListPath, "file list", kFatalFileList, 1, value, services);
  CreateWhenMissing(c.fileListPath, services);

  // A directory must also leave room for "\" and an 8.3 name within the 64 characters that a
  // copy takes, or no archive could ever be moved there.
  c.uploadDir = lines.Next();
  if (services.CountDirs(c.uploadDir) < 1 || c.uploadDir.size() > kMaxMoveDir)
    Refuse(kFatalUploadDir, 2, c.uploadDir, DirectoryReason(c.uploadDir, services));
  c.uploadDir = Absolute(c.uploadDir, services);
  c.failedDir = lines.Next();
  if (services.CountDirs(c.failedDir) < 1 || c.failedDir.size() > kMaxMoveDir)
    Refuse(kFatalFailedDir, 3, c.failedDir, DirectoryReason(c.failedDir, services));
  c.failedDir = Absolute(c.failedDir, services);

  value = lines.Next();
  c.archiverDir = value;
  if (c.archiverDir.empty())
    Refuse(kFatalNoPkzip, 4, value, "the archiver directory must be named");
  if (c.archiverDir.back() != '\\') c.archiverDir += "\\";
  // A program is started by a name of at most 78 characters.
  if (size_t length = (c.archiverDir + "PKUNZIP.EXE").size(); length > kMaxProgram)
    Refuse(kFatalNoPkzip, 4, value,
           "PKUNZIP.EXE's name would be " + std::to_string(length) + " characters long; at most " +
               std::to_string(kMaxProgram) + " fit");
  c.archiverDir = Absolute(c.archiverDir, services);
  c.pkzipProgram = c.archiverDir + "PKZIP.EXE";
  c.pkunzipProgram = c.archiverDir + "PKUNZIP.EXE";
  // Without its extractor every upload would fail: the run stops before it touches one.
  RequireProgram(c.pkunzipProgram, "PKUNZIP.EXE", kFatalNoPkzip, 4, value, services);
  const std::string archiverLine = value;

  c.archiverStyle = lines.Next();
  c.workDir = lines.Next();
  if (c.workDir == "NONE") c.workDir.clear();
  c.workDir = Absolute(c.workDir, services);

  int16_t n = ReadNumber(lines.Next());
  c.sizeColumn = n == 0 ? kDefaultSizeColumn : n;
  n = ReadNumber(lines.Next());
  c.dateColumn = n == 0 ? kDefaultDateColumn : n;
  c.continuationColumn = ReadNumber(lines.Next());
  n = ReadNumber(lines.Next());
  c.descriptionColumn = n == 0 ? kDefaultDescriptionColumn : n;
  c.useTodaysDate = lines.Next() == "T";

  c.scanEnabled = ReadSwitch(lines, 12, 2, true);
  if (c.scanEnabled) {
    value = lines.Next();
    std::string dir = Absolute(value, services);
    c.scanProgram = dir + (!dir.empty() && dir.back() == '\\' ? "" : "\\") + "SCAN.EXE";
    if (c.scanProgram.size() > kMaxProgram)
      Refuse(kFatalScanPath, 13, value,
             "SCAN.EXE's name would be " + std::to_string(c.scanProgram.size()) +
                 " characters long; at most " + std::to_string(kMaxProgram) + " fit");
    RequireProgram(c.scanProgram, "SCAN.EXE", kFatalScanPath, 13, value, services);
    c.scanOptions = lines.Next();
    char drive = static_cast<char>(services.CurrentDrive());
    c.startDir = std::string(1, drive) + ":" + services.CurrentDir(std::string(1, drive));
  }

  c.commentEnabled = ReadSwitch(lines, 15, 1, false);
  if (c.commentEnabled) {
    // The comment is set by PKZIP.EXE: without it every upload would lose its comment.
    if (!services.FileExists(c.pkzipProgram))
      Refuse(kFatalNoPkzip, 15, "Y",
             "the ZIP comment needs PKZIP.EXE, and line 4's directory \"" + archiverLine +
                 "\" holds none");
    value = lines.Next();
    c.commentFile = Absolute(value, services);
    if (!services.FileExists(c.commentFile)) {
      std::string host = HostReason(c.commentFile, services);
      Refuse(kFatalCommentFile, 16, value, host.empty() ? "not a file" : host);
    }
    RefuseInInbox(c.commentFile, "comment file", kFatalCommentFile, 16, value, services);
  }

  c.logEnabled = ReadSwitch(lines, 17, 1, false);
  if (c.logEnabled) {
    // Kept as written, so that a missing log is made under the name the sysop gave (and a
    // logrotate rule for it finds it); the lookup still finds an existing one of any case.
    value = lines.Next();
    c.logPath = Absolute(value, services);
    // An access denied (5): the log would be written where an uploader decides.
    RefuseInInbox(c.logPath, "run log", files::kDosAccessDenied, 18, value, services);
    CreateWhenMissing(c.logPath, services);
  }

  c.settings = ReadSettings(lines.Rest(), kConfigLines + 1, name);
  // Uploads of other types are extracted by UNPACK.EXE beside PKUNZIP.EXE.
  c.unpackProgram = c.archiverDir + "UNPACK.EXE";
  if (c.settings.uploadTypes != std::vector<std::string>{"ZIP"})
    RequireProgram(c.unpackProgram, "UNPACK.EXE", kFatalNoPkzip, 4, archiverLine, services);
  if (c.logEnabled) {
    files::DosView::Resolved log = services.view().Resolve(c.logPath);
    TellRunLogIs(log.hostPath.empty() ? c.logPath : log.hostPath);
  }
  TellOthersCanWrite(2, c.uploadDir, "chmod 2755 (the BBS reads it)", services);
  if (!files::EqualsIgnoringCase(c.failedDir, c.uploadDir))
    TellOthersCanWrite(3, c.failedDir, "chmod 2750 (the BBS need not see it)", services);
  return c;
}

}  // namespace brimet::run
