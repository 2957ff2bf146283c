// SCAN.EXE PATH [options]: scans every regular file under PATH, through a running clamd or with
// libclamav in the process. Exit 1 when a virus was found, 3 when any file could not be
// examined, no signatures were at hand or they are older than /MAXAGE allows, 0 only when every
// file was examined and found clean.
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
#include "programs/scan/clamd.h"
#include "programs/scan/libclamav.h"
#include "tools/exit_codes.h"

namespace brimet::programs {
namespace {

constexpr const char* kDefaultDb = "/var/lib/clamav";
constexpr const char* kDefaultClamdConf = "/etc/clamav/clamd.conf";
constexpr int kDefaultTimeoutSeconds = 120;
// A clamd that is configured but does not answer this quickly is taken as not running.
constexpr int kProbeTimeoutSeconds = 5;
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
  std::string db;     // /DB=
  std::string clamd;  // /CLAMD=
  uint64_t streamMax = 0;
  int timeoutSeconds = kDefaultTimeoutSeconds;
  long maxAgeDays = -1;  // -1: any age
  std::string bad;       // the first option whose value is not understood
  std::string unknown;   // the words that are no option of this program, blank-separated
};

struct Tally {
  int files = 0;
  int infected = 0;
  int unexamined = 0;
};

struct Verdict {
  enum Kind { kClean, kInfected, kUnexamined } kind = kUnexamined;
  std::string detail;  // the virus's name, or why the file was not examined
};

// Heuristic alerts that say a file could not be looked into, not that it is infected.
bool MeansUnexamined(const std::string& name) {
  return name.rfind("Heuristics.Limits.Exceeded", 0) == 0 ||
         name.rfind("Heuristics.Encrypted", 0) == 0;
}

Verdict Found(const std::string& name) {
  return {MeansUnexamined(name) ? Verdict::kUnexamined : Verdict::kInfected, name};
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
    cl_error_t rc = cl_.scanFile(path.c_str(), &virus, &scanned, engine_, &options_);
    if (rc == CL_CLEAN) return {Verdict::kClean, ""};
    if (rc != CL_VIRUS) return {Verdict::kUnexamined, cl_.strError(rc)};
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
      v = {Verdict::kUnexamined, "clamd: " + error};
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
      return {Verdict::kUnexamined, std::strerror(err)};
    }
    if (host_.FileStat(*fd, st) == 0 && st->kind == files::EntryKind::kRegular) return {};
    host_.Close(*fd);
    *fd = -1;
    return {Verdict::kUnexamined, "not a regular file"};
  }

  // "fd[5]: OK", "stream: NAME FOUND"; everything else ("... ERROR", "INSTREAM size limit
  // exceeded. ERROR") says that the file was not examined.
  static Verdict FromReply(const std::string& reply) {
    size_t colon = reply.find(": ");
    if (colon != std::string::npos && reply.compare(colon, std::string::npos, ": OK") == 0)
      return {Verdict::kClean, ""};
    if (colon != std::string::npos && reply.ends_with(" FOUND") && reply.size() > colon + 8)
      return Found(reply.substr(colon + 2, reply.size() - colon - 8));
    return {Verdict::kUnexamined, "clamd: " + reply};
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
    std::string line = "Scanning " + std::to_string(count) + ": " + path;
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
  void Unexamined(const std::string& path, const std::string& why) {
    Flush();
    progress_.Clear();
    ++tally.unexamined;
    std::printf("%s: not examined (%s)\n", path.c_str(), why.c_str());
    std::fprintf(stderr, "SCAN.EXE: %s: not examined (%s)\n", path.c_str(), why.c_str());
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
  if (v.kind == Verdict::kUnexamined) return Unexamined(path, v.detail);
  progress_.Clear();
  ++tally.infected;
  std::printf("%s: %s FOUND\n", path.c_str(), v.detail.c_str());
  std::fprintf(stderr, "SCAN.EXE: %s: %s FOUND\n", path.c_str(), v.detail.c_str());
}

void Scanner::Walk(const std::string& dir) {
  std::vector<std::string> names;
  int err = host_.ListDir(dir, &names);
  if (err != 0) return Unexamined(dir, std::strerror(err));
  std::sort(names.begin(), names.end());
  for (const std::string& name : names) {
    std::string path = dir + "/" + name;
    files::HostStat st;
    if (host_.LinkStat(path, &st) != 0) {
      Unexamined(path, "vanished");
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

// clamd at the address, after it answered VERSION; null, with the reason printed, otherwise.
std::unique_ptr<Engine> ConnectClamd(files::HostFs& host, ClamdClient client, time_t* dbTime) {
  std::string version, error;
  bool answered = client.SessionCommand("VERSION", &version, &error);
  if (answered && version.rfind("ClamAV ", 0) != 0) {
    answered = false;
    error = "not a clamd reply: " + version.substr(0, 80);
  }
  if (!answered) {
    std::printf("SCAN: clamd at %s does not answer (%s)\n", client.address().text.c_str(),
                error.c_str());
    return nullptr;
  }
  std::printf("SCAN: clamd at %s, %s\n", client.address().text.c_str(), version.c_str());
  *dbTime = VersionTime(version);
  return std::make_unique<ClamdEngine>(host, std::move(client));
}

// The clamd of the system's clamd.conf, when it is set up and answers PING.
bool SystemClamd(files::HostFs& host, const Options& o, ClamdClient* client) {
  const char* conf = std::getenv("BRIMET_CLAMD_CONF");
  std::string confPath = conf != nullptr ? conf : kDefaultClamdConf;
  std::string socketPath = ClamdSetting(host, confPath, "LocalSocket");
  if (socketPath.empty()) return false;
  ClamdAddress address;
  address.path = address.text = socketPath;
  ClamdClient probe(address, kProbeTimeoutSeconds, 0);
  std::string reply, error;
  if (!probe.Command("PING", &reply, &error) || reply != "PONG") return false;
  *client = ClamdClient(address, o.timeoutSeconds, o.streamMax);
  return true;
}

void SetLimits(const Libclamav& cl, cl_engine* engine) {
  cl.engineSetNum(engine, CL_ENGINE_MAX_FILESIZE, static_cast<long long>(kMaxFileSize));
  cl.engineSetNum(engine, CL_ENGINE_MAX_SCANSIZE, static_cast<long long>(kMaxScanSize));
  cl.engineSetNum(engine, CL_ENGINE_MAX_RECURSION, kMaxRecursion);
  cl.engineSetNum(engine, CL_ENGINE_MAX_FILES, kMaxFiles);
  cl.engineSetNum(engine, CL_ENGINE_MAX_SCANTIME, kMaxScanTimeMs);
}

// libclamav with the signatures of the directory; null, with the reason printed, when none load.
std::unique_ptr<Engine> LoadEmbedded(const std::string& db, time_t* dbTime) {
  static Libclamav cl;
  std::string error;
  if (!cl.Load(&error)) {
    std::printf("SCAN: the scanner library cannot be loaded (%s)\n", error.c_str());
    return nullptr;
  }
  if (cl.init(CL_INIT_DEFAULT) != CL_SUCCESS) return nullptr;
  cl_engine* engine = cl.engineNew();
  if (engine == nullptr) return nullptr;
  unsigned int signatures = 0;
  cl_error_t rc = cl.load(db.c_str(), engine, &signatures, CL_DB_STDOPT);
  if (rc != CL_SUCCESS || signatures == 0) {
    std::printf("SCAN: no signatures loaded from %s\n", db.c_str());
    cl.engineFree(engine);
    return nullptr;
  }
  SetLimits(cl, engine);
  if (cl.engineCompile(engine) != CL_SUCCESS) {
    cl.engineFree(engine);
    return nullptr;
  }
  auto version = static_cast<unsigned>(cl.engineGetNum(engine, CL_ENGINE_DB_VERSION, nullptr));
  *dbTime = static_cast<time_t>(cl.engineGetNum(engine, CL_ENGINE_DB_TIME, nullptr));
  std::string named = "version unknown";
  char date[16] = "";
  if (*dbTime != 0) std::strftime(date, sizeof date, "%Y-%m-%d", std::localtime(dbTime));
  if (version != 0) named = "version " + std::to_string(version) + " of " + date;
  std::printf("SCAN: %u signatures from %s, %s\n", signatures, db.c_str(), named.c_str());
  return std::make_unique<EmbeddedEngine>(cl, engine);
}

// The engine the options and the system ask for: /CLAMD=, else /DB= or BRIMET_SCAN_DB, else
// the system's clamd when it answers, else the system's signature directory.
std::unique_ptr<Engine> ChooseEngine(files::HostFs& host, files::DosView& view, const Options& o,
                                     time_t* dbTime) {
  if (!o.clamd.empty()) {
    ClamdAddress address = ParseClamdAddress(o.clamd);
    if (!address.tcp) address.path = address.text = HostPath(view, address.path);
    return ConnectClamd(host, ClamdClient(address, o.timeoutSeconds, o.streamMax), dbTime);
  }
  std::string db = o.db;
  if (db.empty() && std::getenv("BRIMET_SCAN_DB") != nullptr) db = std::getenv("BRIMET_SCAN_DB");
  ClamdClient system({}, o.timeoutSeconds, o.streamMax);
  if (db.empty() && SystemClamd(host, o, &system))
    return ConnectClamd(host, std::move(system), dbTime);
  return LoadEmbedded(db.empty() ? kDefaultDb : HostPath(view, db), dbTime);
}

// Signatures older than the limit, or of no known date, cannot certify a file as clean.
bool TooOld(const Options& o, time_t dbTime) {
  if (o.maxAgeDays < 0) return false;
  if (dbTime == 0) {
    std::printf("SCAN: the signatures' date is unknown, /MAXAGE=%ld cannot be met\n", o.maxAgeDays);
    return true;
  }
  double days = std::difftime(std::time(nullptr), dbTime) / 86400.0;
  if (days <= static_cast<double>(o.maxAgeDays)) return false;
  std::printf("SCAN: the signatures are %.0f days old, more than /MAXAGE=%ld\n", days,
              o.maxAgeDays);
  return true;
}

int Run(int argc, char** argv) {
  if (argc < 2) {
    std::puts("SCAN: no path to scan");
    return tools::kScanUncertified;
  }
  Options options = ParseOptions(argc, argv);
  if (!options.bad.empty()) {
    std::printf("SCAN: bad option %s\n", options.bad.c_str());
    return tools::kScanUncertified;
  }
  if (!options.unknown.empty())
    std::fprintf(stderr, "SCAN.EXE: unknown options ignored: %s\n", options.unknown.c_str());
  files::HostFs& host = files::RealHost();
  files::DosView view = files::DosView::FromEnvironment(host);
  files::DosView::Resolved target = view.Resolve(argv[1]);
  if (target.error != 0 || target.stat.kind == files::EntryKind::kMissing) {
    std::printf("SCAN: %s not found\n", argv[1]);
    std::fprintf(stderr, "SCAN.EXE: %s: not found\n", argv[1]);
    return tools::kScanUncertified;
  }
  time_t dbTime = 0;
  std::unique_ptr<Engine> engine = ChooseEngine(host, view, options, &dbTime);
  if (engine == nullptr) {
    std::fputs("SCAN.EXE: no clamd answered and no signatures could be loaded\n", stderr);
    return tools::kScanUncertified;
  }
  Scanner scanner(host, *engine);
  if (target.stat.kind == files::EntryKind::kDirectory) {
    scanner.Walk(target.hostPath);
  } else {
    scanner.ScanFile(target.hostPath);
  }
  scanner.Finish();
  engine.reset();
  bool stale = TooOld(options, dbTime);
  const Tally& t = scanner.tally;
  std::printf("SCAN: %d files, %d infected, %d not examined\n", t.files, t.infected, t.unexamined);
  if (t.infected > 0) return tools::kScanInfected;
  return t.unexamined > 0 || stale ? tools::kScanUncertified : tools::kScanClean;
}

}  // namespace
}  // namespace brimet::programs

int main(int argc, char** argv) { return brimet::programs::Run(argc, argv); }
