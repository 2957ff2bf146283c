// SCAN.EXE PATH [options]: scans every regular file under PATH, through a running clamd or with
// libclamav in the process. Exit 1 when a virus was found; 0 only when every file was examined
// in full and found clean; 3 otherwise, with one line on standard error that says which kind of
// failure it was:
//   SCAN.EXE: not certified (cannot scan): the scanner cannot certify anything (no engine, no
//             signatures, signatures older than /MAXAGE allows, no clamd answering, a clamd
//             that does not report what it examined only in part);
//   SCAN.EXE: not certified (for ever): a file no scan will ever certify (encrypted, over a
//             limit);
//   SCAN.EXE: not certified (passing): anything else (a file that vanished, a clamd error).
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <memory>
#include <string>
#include <vector>

#include "files/dos_view.h"
#include "files/host.h"
#include "files/shown.h"
#include "programs/scan/clamd.h"
#include "programs/scan/libclamav.h"
#include "tools/exit_codes.h"

namespace brimet::programs {
namespace {

constexpr const char* kDefaultDb = "/var/lib/clamav";
constexpr const char* kDefaultClamdConf = "/etc/clamav/clamd.conf";
constexpr int kDefaultTimeoutSeconds = 120;
constexpr int kProgressWidth = 79;
// Files handed to the engine together (each holds a descriptor until its verdict is in).
constexpr size_t kBatch = 32;

// The engine's limits, set explicitly so that a file beyond them is reported as not examined
// rather than passed as clean.
constexpr uint64_t kMaxFileSize = uint64_t{256} << 20;
constexpr uint64_t kMaxScanSize = uint64_t{1} << 30;
constexpr uint32_t kMaxRecursion = 16;
constexpr uint32_t kMaxFiles = 10000;
constexpr uint32_t kMaxScanTimeMs = 120000;

struct Options {
  std::string db;          // /DB=
  std::string clamd;       // /CLAMD=
  bool alertsMax = false;  // /ALERTSMAX: the clamd, whose clamd.conf is out of reach, alerts
  uint64_t streamMax = 0;
  int timeoutSeconds = kDefaultTimeoutSeconds;
  long maxAgeDays = -1;  // -1: any age
  std::string bad;       // the first option whose value is not understood
  std::string unknown;   // the words that are no option of this program, blank-separated
};

struct Verdict {
  enum Kind {
    kClean,
    kInfected,
    kForEver,  // never to be examined in full: encrypted, or over a limit
    kPassing,  // not examined this time
  } kind = kPassing;
  std::string detail;  // the virus's name, or why the file was not examined
};

// The files that were not certified, of one kind: how many, and the first of them.
struct Failures {
  int count = 0;
  std::string first;  // "PATH: why"
  void Add(const std::string& path, const std::string& why) {
    if (count++ == 0) first = path + ": " + why;
  }
  std::string Reason() const {
    if (count <= 1) return first;
    return first + " (and " + std::to_string(count - 1) + " more file" + (count > 2 ? "s" : "") +
           ")";
  }
};

struct Tally {
  int files = 0;
  int infected = 0;
  Failures forEver;
  Failures passing;
};

// Heuristic alerts that say a file could not be looked into, not that it is infected: such a
// file is no better examined the next time.
bool MeansUnexaminable(const std::string& name) {
  return name.rfind("Heuristics.Limits.Exceeded", 0) == 0 ||
         name.rfind("Heuristics.Encrypted", 0) == 0;
}

Verdict Found(const std::string& name) {
  return {MeansUnexaminable(name) ? Verdict::kForEver : Verdict::kInfected, name};
}

/// Where the signatures come from, and what they say about one file.
class Engine {
 public:
  virtual ~Engine() = default;
  virtual Verdict Scan(const std::string& path) = 0;
  /// How many files ScanAll takes at once to good effect.
  virtual size_t Batch() const { return 1; }
  /// The verdicts on several files, in their order; an engine may work on them together.
  virtual std::vector<Verdict> ScanAll(const std::vector<std::string>& paths) {
    std::vector<Verdict> verdicts;
    for (const std::string& path : paths) verdicts.push_back(Scan(path));
    return verdicts;
  }
};

// The first error libclamav reported while scanning, from its message callback: a file it
// could not look into (its temporary files could not be made, say) may still come back clean.
std::string gEngineError;

// An engine error that every later scan would meet as well.
bool MeansCannotScan(const std::string& error) {
  return error.find("temporary") != std::string::npos ||
         error.find("Temporary") != std::string::npos;
}

class EmbeddedEngine : public Engine {
 public:
  EmbeddedEngine(const Libclamav& cl, cl_engine* engine) : cl_(cl), engine_(engine) {
    options_.general = CL_SCAN_GENERAL_HEURISTICS;
    options_.parse = ~0u;
    options_.heuristic = CL_SCAN_HEURISTIC_EXCEEDS_MAX | CL_SCAN_HEURISTIC_ENCRYPTED_ARCHIVE |
                         CL_SCAN_HEURISTIC_ENCRYPTED_DOC;
  }
  ~EmbeddedEngine() override { cl_.engineFree(engine_); }
  EmbeddedEngine(const EmbeddedEngine&) = delete;
  EmbeddedEngine& operator=(const EmbeddedEngine&) = delete;

  Verdict Scan(const std::string& path) override {
    const char* virus = nullptr;
    unsigned long scanned = 0;
    std::string before = gEngineError;
    gEngineError.clear();
    cl_error_t rc = cl_.scanFile(path.c_str(), &virus, &scanned, engine_, &options_);
    std::string error = gEngineError;
    if (!before.empty()) gEngineError = before;
    if (rc == CL_CLEAN && !error.empty())
      return {Verdict::kPassing, "the scanner failed: " + error};
    if (rc == CL_CLEAN) return {Verdict::kClean, ""};
    if (rc != CL_VIRUS) return {Verdict::kPassing, cl_.strError(rc)};
    return Found(virus != nullptr ? virus : "unknown");
  }

 private:
  const Libclamav& cl_;
  cl_engine* engine_;
  cl_scan_options options_{};
};

// clamd sees only what SCAN.EXE opened itself: a regular file, not through a link, so that
// clamd needs no right to the directory and a name swapped for a link or a device is refused.
class ClamdEngine : public Engine {
 public:
  ClamdEngine(files::HostFs& host, ClamdClient client) : host_(host), client_(std::move(client)) {}

  Verdict Scan(const std::string& path) override {
    int fd = -1;
    files::HostStat st;
    Verdict v = Open(path, &fd, &st);
    std::string reply, error;
    if (fd < 0) return v;
    if (client_.ScanFile(host_, fd, st.size, &reply, &error)) {
      v = FromReply(reply);
    } else {
      bool tooLong = error.rfind(kOverStreamLimit, 0) == 0;
      v = {tooLong ? Verdict::kForEver : Verdict::kPassing, "clamd: " + error};
    }
    host_.Close(fd);
    return v;
  }

  // Over the local socket every file's request goes out before the first reply is awaited, so
  // that clamd's latency is paid once, not once a file; a file left without a reply is scanned
  // again alone.
  size_t Batch() const override { return kBatch; }
  std::vector<Verdict> ScanAll(const std::vector<std::string>& paths) override {
    std::vector<Verdict> verdicts(paths.size());
    std::vector<int> fds;
    std::vector<size_t> at;
    for (size_t i = 0; i < paths.size(); ++i) {
      int fd = -1;
      files::HostStat st;
      verdicts[i] = Open(paths[i], &fd, &st);
      if (fd < 0) continue;
      fds.push_back(fd);
      at.push_back(i);
    }
    std::vector<std::string> replies;
    client_.ScanDescriptors(fds, &replies);
    for (size_t j = 0; j < fds.size(); ++j) {
      host_.Close(fds[j]);
      verdicts[at[j]] = replies[j].empty() ? Scan(paths[at[j]]) : FromReply(replies[j]);
    }
    return verdicts;
  }

 private:
  // The file open for clamd (*fd), or -1 and the reason it cannot be.
  Verdict Open(const std::string& path, int* fd, files::HostStat* st) {
    int err = host_.Open(path, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY, 0, fd);
    if (err != 0) {
      *fd = -1;
      return {Verdict::kPassing, std::strerror(err)};
    }
    if (host_.FileStat(*fd, st) == 0 && st->kind == files::EntryKind::kRegular) return {};
    host_.Close(*fd);
    *fd = -1;
    return {Verdict::kPassing, "not a regular file"};
  }

  // "fd[5]: OK", "stream: NAME FOUND"; everything else ("... ERROR") says that the file was
  // not examined, for ever when it is longer than clamd's StreamMaxLength.
  static Verdict FromReply(const std::string& reply) {
    size_t colon = reply.find(": ");
    if (colon != std::string::npos && reply.compare(colon, std::string::npos, ": OK") == 0)
      return {Verdict::kClean, ""};
    if (colon != std::string::npos && reply.ends_with(" FOUND") && reply.size() > colon + 8)
      return Found(reply.substr(colon + 2, reply.size() - colon - 8));
    bool tooLong = reply.starts_with("INSTREAM size limit exceeded");
    return {tooLong ? Verdict::kForEver : Verdict::kPassing, "clamd: " + reply};
  }

  files::HostFs& host_;
  ClamdClient client_;
};

// The file being scanned and a count, on one line rewritten in place, on a terminal only.
class Progress {
 public:
  Progress() : shown_(isatty(STDOUT_FILENO) == 1) {}
  void Show(int count, const std::string& path) {
    if (!shown_) return;
    std::string line = "Scanning " + std::to_string(count) + ": " + files::Shown(path);
    if (line.size() > kProgressWidth) line = line.substr(0, kProgressWidth);
    std::printf("\r%-*s", kProgressWidth, line.c_str());
    std::fflush(stdout);
  }
  void Clear() {
    if (shown_) std::printf("\r%*s\r", kProgressWidth, "");
  }

 private:
  bool shown_;
};

class Scanner {
 public:
  Scanner(files::HostFs& host, Engine& engine) : host_(host), engine_(engine) {}
  /// Queues a file; its verdict is reported, in order, when the queue is full or flushed.
  void ScanFile(const std::string& path);
  void Walk(const std::string& dir);
  void Finish() {
    Flush();
    progress_.Clear();
  }
  Tally tally;

 private:
  void Flush();
  void Report(const std::string& path, const Verdict& v);
  // A file not examined, on the console; the one line on standard error comes at the end.
  void Unexamined(const std::string& path, const std::string& why, bool forEver) {
    Flush();
    progress_.Clear();
    (forEver ? tally.forEver : tally.passing).Add(files::Shown(path), files::Shown(why));
    std::printf("%s: not examined (%s)\n", files::Shown(path).c_str(), files::Shown(why).c_str());
  }

  files::HostFs& host_;
  Engine& engine_;
  Progress progress_;
  std::vector<std::string> queue_;
};

void Scanner::ScanFile(const std::string& path) {
  queue_.push_back(path);
  if (queue_.size() >= engine_.Batch()) Flush();
}

void Scanner::Flush() {
  std::vector<std::string> paths;
  paths.swap(queue_);
  if (paths.empty()) return;
  std::vector<Verdict> verdicts = engine_.ScanAll(paths);
  for (size_t i = 0; i < paths.size(); ++i) Report(paths[i], verdicts[i]);
}

void Scanner::Report(const std::string& path, const Verdict& v) {
  ++tally.files;
  progress_.Show(tally.files, path);
  if (v.kind == Verdict::kClean) return;
  if (v.kind != Verdict::kInfected) return Unexamined(path, v.detail, v.kind == Verdict::kForEver);
  progress_.Clear();
  ++tally.infected;
  std::string line = files::Shown(path) + ": " + files::Shown(v.detail) + " FOUND";
  std::printf("%s\n", line.c_str());
  std::fprintf(stderr, "SCAN.EXE: %s\n", line.c_str());
}

void Scanner::Walk(const std::string& dir) {
  std::vector<std::string> names;
  int err = host_.ListDir(dir, &names);
  if (err != 0) return Unexamined(dir, std::strerror(err), false);
  std::sort(names.begin(), names.end());
  for (const std::string& name : names) {
    std::string path = dir + "/" + name;
    files::HostStat st;
    if (host_.LinkStat(path, &st) != 0) {
      Unexamined(path, "vanished", false);
      continue;
    }
    if (st.kind == files::EntryKind::kDirectory) {
      Walk(path);
      continue;
    }
    // A link to a file is scanned; a link to a directory is not followed.
    bool file = st.kind == files::EntryKind::kRegular ||
                (st.isLink && host_.Stat(path, &st) == 0 && st.kind == files::EntryKind::kRegular);
    if (file) ScanFile(path);
  }
}

// A whole number with an optional K or M (as clamd.conf writes sizes); false when it is none.
bool ParseNumber(const std::string& text, bool sizeSuffix, uint64_t* out) {
  if (text.empty() || text.size() > 15) return false;
  uint64_t scale = 1;
  std::string digits = text;
  char last = static_cast<char>(std::toupper(static_cast<unsigned char>(text.back())));
  if (sizeSuffix && (last == 'K' || last == 'M')) {
    scale = last == 'K' ? 1024 : 1024 * 1024;
    digits.pop_back();
  }
  if (digits.empty() || digits.find_first_not_of("0123456789") != std::string::npos) return false;
  *out = std::stoull(digits) * scale;
  return true;
}

Options ParseOptions(int argc, char** argv) {
  Options o;
  for (int i = 2; i < argc; ++i) {
    std::string word = argv[i];
    size_t eq = word.find('=');
    std::string key = word.substr(0, eq == std::string::npos ? eq : eq + 1);
    std::string value = eq == std::string::npos ? "" : word.substr(eq + 1);
    if (files::EqualsIgnoringCase(word, "/ALERTSMAX")) {
      o.alertsMax = true;
      continue;
    }
    uint64_t n = 0;
    bool ok = true;
    bool known = false;
    for (const char* name : {"/DB=", "/CLAMD=", "/STREAMMAX=", "/TIMEOUT=", "/MAXAGE="})
      known = known || files::EqualsIgnoringCase(key, name);
    // A DOS configuration may still carry another scanner's switches: each is named, and the
    // scan goes on without it.
    if (!known) {
      o.unknown += (o.unknown.empty() ? "" : " ") + word;
      continue;
    }
    if (value.empty()) continue;
    if (files::EqualsIgnoringCase(key, "/DB=")) {
      o.db = value;
    } else if (files::EqualsIgnoringCase(key, "/CLAMD=")) {
      o.clamd = value;
    } else if (files::EqualsIgnoringCase(key, "/STREAMMAX=")) {
      ok = ParseNumber(value, true, &n) && n > 0;
      o.streamMax = n;
    } else if (files::EqualsIgnoringCase(key, "/TIMEOUT=")) {
      ok = ParseNumber(value, false, &n) && n > 0 && n <= 86400;
      o.timeoutSeconds = static_cast<int>(n);
    } else if (files::EqualsIgnoringCase(key, "/MAXAGE=")) {
      ok = ParseNumber(value, false, &n) && n <= 100000;
      o.maxAgeDays = static_cast<long>(n);
    }
    if (!ok && o.bad.empty()) o.bad = word;
  }
  return o;
}

std::string HostPath(files::DosView& view, const std::string& name) {
  files::DosView::Resolved r = view.Resolve(name);
  return r.error == 0 ? r.hostPath : name;
}

// A line on the console, its control bytes shown as \xNN (paths and replies come from outside).
void Say(const std::string& line) { std::printf("%s\n", files::Shown(line).c_str()); }

// Exit 3, with the one line on standard error that says of which kind and why.
int NotCertified(const char* kind, const std::string& reason) {
  std::string line = std::string(tools::kScanNotCertified) + kind + "): " + reason;
  Say(line);
  std::fprintf(stderr, "%s\n", files::Shown(line).c_str());
  return tools::kScanUncertified;
}

// The time in a VERSION reply "ClamAV 1.4.6/27500/Tue Dec 24 08:00:00 2024"; 0 when it
// names none (no official database loaded).
time_t VersionTime(const std::string& version) {
  size_t slash = version.rfind('/');
  if (slash == std::string::npos || std::count(version.begin(), version.end(), '/') < 2) return 0;
  tm t{};
  const char* end = strptime(version.c_str() + slash + 1, "%a %b %d %H:%M:%S %Y", &t);
  if (end == nullptr) return 0;
  t.tm_isdst = -1;
  time_t when = mktime(&t);
  return when < 0 ? 0 : when;
}

// The engine to scan with, and why no file can be certified even so.
struct Choice {
  std::unique_ptr<Engine> engine;  // null: nothing can be scanned
  std::string cannotScan;          // empty: a file examined in full and clean is certified
};

// The clamd.conf that BRIMET_CLAMD_CONF names; null when it names none.
const char* NamedClamdConf() {
  const char* named = std::getenv("BRIMET_CLAMD_CONF");
  return named != nullptr && *named != '\0' ? named : nullptr;
}

// Whether a clamd.conf's socket is the one at the address (a link to it or the same
// socket by another path counts).
bool SameSocket(files::HostFs& host, const ClamdConf& conf, const ClamdAddress& address) {
  if (address.tcp) {
    if (conf.Get("TCPSocket") != address.port) return false;
    const std::string& h = address.host;
    return h == conf.Get("TCPAddr") || h == "localhost" || h == "127.0.0.1" || h == "::1";
  }
  std::string local = conf.Get("LocalSocket");
  if (local.empty()) return false;
  if (local == address.path) return true;
  files::HostStat a, b;
  return host.Stat(local, &a) == 0 && host.Stat(address.path, &b) == 0 && a.device == b.device &&
         a.inode == b.inode;
}

// Why the clamd at the address cannot certify anything, or "" when it can. clamd answers OK
// for a file it examined only in part (cut at MaxFileSize, MaxScanSize, StreamMaxLength,
// MaxScanTime, MaxRecursion, MaxFiles or a limit of one file type), which could hide anything,
// unless its clamd.conf says AlertExceedsMax yes: the file BRIMET_CLAMD_CONF names, else the
// system's when its socket is the one in use. For a clamd whose clamd.conf is out of reach
// (another host), /ALERTSMAX says that it has the setting.
std::string UnreportedLimits(files::HostFs& host, const ClamdAddress& address, const Options& o) {
  const std::string fix = "clamd.conf: set AlertExceedsMax yes";
  const char* named = NamedClamdConf();
  std::string path = named != nullptr ? named : kDefaultClamdConf;
  ClamdConf conf;
  bool read = ReadClamdConf(host, path, &conf);
  if (read && (named != nullptr || SameSocket(host, conf, address))) {
    if (conf.On("AlertExceedsMax")) return "";
    return fix + " in " + path + " and restart clamd (it answers OK for files over its limits)";
  }
  if (o.alertsMax) return "";
  if (named != nullptr) return fix + " (BRIMET_CLAMD_CONF " + path + " cannot be read)";
  return fix + " (no clamd.conf of the clamd at " + address.text +
         " is at hand: name it in BRIMET_CLAMD_CONF, or give /ALERTSMAX once it is set)";
}

// clamd at the address, after it answered VERSION; the reason, without an engine, otherwise.
// `fix` says what to do when it does not answer.
Choice ConnectClamd(files::HostFs& host, ClamdClient client, const Options& o, time_t* dbTime,
                    const std::string& fix) {
  std::string version, error;
  bool answered = client.SessionCommand("VERSION", &version, &error);
  if (answered && version.rfind("ClamAV ", 0) != 0) {
    answered = false;
    error = "not a clamd reply: " + version.substr(0, 80);
  }
  ClamdAddress address = client.address();
  if (!answered)
    return {nullptr, "clamd at " + address.text + " does not answer (" + error + "): " + fix};
  Say("SCAN: clamd at " + address.text + ", " + version);
  *dbTime = VersionTime(version);
  return {std::make_unique<ClamdEngine>(host, std::move(client)),
          UnreportedLimits(host, address, o)};
}

// The LocalSocket of the system's clamd.conf (BRIMET_CLAMD_CONF, else the usual place); empty
// when there is none.
std::string SystemSocket(files::HostFs& host, std::string* confPath) {
  const char* conf = NamedClamdConf();
  *confPath = conf != nullptr ? conf : kDefaultClamdConf;
  ClamdConf settings;
  if (!ReadClamdConf(host, *confPath, &settings)) return "";
  return settings.Get("LocalSocket");
}

void SetLimits(const Libclamav& cl, cl_engine* engine) {
  cl.engineSetNum(engine, CL_ENGINE_MAX_FILESIZE, static_cast<long long>(kMaxFileSize));
  cl.engineSetNum(engine, CL_ENGINE_MAX_SCANSIZE, static_cast<long long>(kMaxScanSize));
  cl.engineSetNum(engine, CL_ENGINE_MAX_RECURSION, kMaxRecursion);
  cl.engineSetNum(engine, CL_ENGINE_MAX_FILES, kMaxFiles);
  cl.engineSetNum(engine, CL_ENGINE_MAX_SCANTIME, kMaxScanTimeMs);
}

// libclamav with the signatures of the directory; the reason, without an engine, when none
// load. `fix` says what to do about a directory without signatures.
Choice LoadEmbedded(const std::string& db, const std::string& fix, time_t* dbTime) {
  static Libclamav cl;
  std::string error;
  if (!cl.Load(&error)) return {nullptr, "the scanner library cannot be loaded (" + error + ")"};
  // The library's own messages go to the console: standard error keeps SCAN.EXE's one line.
  cl.setMessageCallback([](cl_msg severity, const char* full, const char* msg, void*) {
    std::string line = full != nullptr ? full : "";
    while (!line.empty() && line.back() == '\n') line.pop_back();
    if (severity == CL_MSG_ERROR && gEngineError.empty()) {
      gEngineError = msg != nullptr ? msg : line;
      while (!gEngineError.empty() && gEngineError.back() == '\n') gEngineError.pop_back();
    }
    Say(line);
  });
  if (cl.init(CL_INIT_DEFAULT) != CL_SUCCESS)
    return {nullptr, "the scanner library cannot be started"};
  cl_engine* engine = cl.engineNew();
  if (engine == nullptr) return {nullptr, "the scanner library cannot make an engine"};
  unsigned int signatures = 0;
  cl_error_t rc = cl.load(db.c_str(), engine, &signatures, CL_DB_STDOPT);
  if (rc != CL_SUCCESS || signatures == 0) {
    cl.engineFree(engine);
    if (rc != CL_SUCCESS) Say(std::string("SCAN: ") + cl.strError(rc));
    return {nullptr, "no signatures in " + db + ": " + fix};
  }
  SetLimits(cl, engine);
  if (cl.engineCompile(engine) != CL_SUCCESS) {
    cl.engineFree(engine);
    return {nullptr, "the signatures of " + db + " cannot be compiled: " + fix};
  }
  auto version = static_cast<unsigned>(cl.engineGetNum(engine, CL_ENGINE_DB_VERSION, nullptr));
  *dbTime = static_cast<time_t>(cl.engineGetNum(engine, CL_ENGINE_DB_TIME, nullptr));
  std::string named = "version unknown";
  char date[16] = "";
  if (*dbTime != 0) std::strftime(date, sizeof date, "%Y-%m-%d", std::localtime(dbTime));
  if (version != 0) named = "version " + std::to_string(version) + " of " + date;
  Say("SCAN: " + std::to_string(signatures) + " signatures from " + db + ", " + named);
  return {std::make_unique<EmbeddedEngine>(cl, engine), ""};
}

// The engine the options and the system ask for: /CLAMD=, else /DB= or BRIMET_SCAN_DB, else
// the clamd of the system's clamd.conf (never the embedded engine in its stead when it does not
// answer: that would load every signature for every upload), else the system's signature
// directory.
Choice ChooseEngine(files::HostFs& host, files::DosView& view, const Options& o, time_t* dbTime) {
  if (!o.clamd.empty()) {
    ClamdAddress address = ParseClamdAddress(o.clamd);
    if (!address.tcp) address.path = address.text = HostPath(view, address.path);
    return ConnectClamd(host, ClamdClient(address, o.timeoutSeconds, o.streamMax), o, dbTime,
                        "start clamd, or mend /CLAMD=");
  }
  if (!o.db.empty()) return LoadEmbedded(HostPath(view, o.db), "mend /DB=", dbTime);
  if (const char* db = std::getenv("BRIMET_SCAN_DB"); db != nullptr && *db != '\0')
    return LoadEmbedded(HostPath(view, db), "mend BRIMET_SCAN_DB", dbTime);
  std::string confPath;
  std::string socketPath = SystemSocket(host, &confPath);
  if (!socketPath.empty()) {
    ClamdAddress address;
    address.path = socketPath;
    address.text = socketPath + " (the LocalSocket of " + confPath + ")";
    return ConnectClamd(host, ClamdClient(address, o.timeoutSeconds, o.streamMax), o, dbTime,
                        "start clamd");
  }
  return LoadEmbedded(kDefaultDb, "run freshclam, or start clamd", dbTime);
}

// Why signatures older than the limit, or of no known date, cannot certify a file; "" when
// they can.
std::string TooOld(const Options& o, time_t dbTime) {
  std::string limit = "/MAXAGE=" + std::to_string(o.maxAgeDays);
  if (o.maxAgeDays < 0) return "";
  if (dbTime == 0) return "the signatures' date is unknown, " + limit + " cannot be met";
  double days = std::difftime(std::time(nullptr), dbTime) / 86400.0;
  if (days <= static_cast<double>(o.maxAgeDays)) return "";
  char old[32];
  std::snprintf(old, sizeof old, "%.0f", days);
  return "the signatures are " + std::string(old) + " days old, more than " + limit +
         ": run freshclam";
}

// Exit 3 with its kind and reason, for Run to tell.
int Uncertified(const char* kind, const std::string& reason, const char** kindOut,
                std::string* reasonOut) {
  *kindOut = kind;
  *reasonOut = reason;
  return tools::kScanUncertified;
}

// Scans the path and judges: 0 or 1, or 3 with the kind and reason of the failure.
int ScanAndJudge(const Options& options, const char* path, const char** kind, std::string* reason) {
  const char* cannotScan = tools::kScanCannotScan;
  if (!options.bad.empty())
    return Uncertified(cannotScan, "bad option " + options.bad, kind, reason);
  files::HostFs& host = files::RealHost();
  files::DosView view = files::DosView::FromEnvironment(host);
  files::DosView::Resolved target = view.Resolve(path);
  if (target.error != 0 || target.stat.kind == files::EntryKind::kMissing)
    return Uncertified(tools::kScanPassing, std::string(path) + ": not found", kind, reason);
  time_t dbTime = 0;
  Choice choice = ChooseEngine(host, view, options, &dbTime);
  if (choice.engine == nullptr) return Uncertified(cannotScan, choice.cannotScan, kind, reason);
  Scanner scanner(host, *choice.engine);
  if (target.stat.kind == files::EntryKind::kDirectory) {
    scanner.Walk(target.hostPath);
  } else {
    scanner.ScanFile(target.hostPath);
  }
  scanner.Finish();
  choice.engine.reset();
  std::string stale = TooOld(options, dbTime);
  const Tally& t = scanner.tally;
  Say("SCAN: " + std::to_string(t.files) + " files, " + std::to_string(t.infected) + " infected, " +
      std::to_string(t.forEver.count + t.passing.count) + " not examined");
  if (t.infected > 0) return tools::kScanInfected;
  if (!choice.cannotScan.empty()) return Uncertified(cannotScan, choice.cannotScan, kind, reason);
  if (MeansCannotScan(gEngineError))
    return Uncertified(
        cannotScan,
        "the scanner cannot make its temporary files (" + gEngineError + "): check TMPDIR", kind,
        reason);
  if (!stale.empty()) return Uncertified(cannotScan, stale, kind, reason);
  if (t.forEver.count > 0)
    return Uncertified(tools::kScanForEver, t.forEver.Reason(), kind, reason);
  if (t.passing.count > 0)
    return Uncertified(tools::kScanPassing, t.passing.Reason(), kind, reason);
  return tools::kScanClean;
}

int Run(int argc, char** argv) {
  if (argc < 2) return NotCertified(tools::kScanCannotScan, "no path to scan");
  Options options = ParseOptions(argc, argv);
  const char* kind = tools::kScanPassing;
  std::string reason;
  int rc = ScanAndJudge(options, argv[1], &kind, &reason);
  // A DOS configuration may still carry another scanner's switches: they are named, on the
  // one line of an exit 3 or on a line of their own.
  std::string ignored =
      options.unknown.empty() ? "" : "unknown options ignored: " + options.unknown;
  if (rc == tools::kScanUncertified)
    return NotCertified(kind, ignored.empty() ? reason : reason + " (" + ignored + ")");
  if (!ignored.empty()) std::fprintf(stderr, "SCAN.EXE: %s\n", files::Shown(ignored).c_str());
  return rc;
}

}  // namespace
}  // namespace brimet::programs

int main(int argc, char** argv) { return brimet::programs::Run(argc, argv); }
