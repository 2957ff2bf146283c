#include "programs/scan/engines.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "programs/scan/clamd.h"
#include "programs/scan/libclamav.h"
#include "programs/scan/output.h"

namespace brimet::programs {

std::string gEngineError;

bool MeansCannotScan(const std::string& error) {
  return error.find("temporary") != std::string::npos ||
         error.find("Temporary") != std::string::npos;
}

namespace {

constexpr const char* kDefaultDb = "/var/lib/clamav";
constexpr const char* kDefaultClamdConf = "/etc/clamav/clamd.conf";
// Files handed to the engine together (each holds a descriptor until its verdict is in).
constexpr size_t kBatch = 32;

// The engine's limits, set explicitly so that a file beyond them is reported as not examined
// rather than passed as clean.
constexpr uint64_t kMaxFileSize = uint64_t{256} << 20;
constexpr uint64_t kMaxScanSize = uint64_t{1} << 30;
constexpr uint32_t kMaxRecursion = 16;
constexpr uint32_t kMaxFiles = 10000;
constexpr uint32_t kMaxScanTimeMs = 120000;

class EmbeddedEngine : public Engine {
 public:
  EmbeddedEngine(const Libclamav& cl, cl_engine* engine) : cl_(cl), engine_(engine) {
    options_.general = CL_SCAN_GENERAL_HEURISTICS;
    options_.parse = ~0u;
    options_.heuristic = CL_SCAN_HEURISTIC_EXCEEDS_MAX | CL_SCAN_HEURISTIC_ENCRYPTED_ARCHIVE |
                         CL_SCAN_HEURISTIC_ENCRYPTED_DOC;
    unpacked_ = options_;
    unpacked_.parse &= ~static_cast<unsigned>(CL_SCAN_PARSE_ARCHIVE);
    // Up to this size the engine looks in a ZIP's bytes for other archives embedded in them (in
    // its comment, say), which only archive parsing opens: such a ZIP is scanned in full.
    typesUpTo_ =
        static_cast<uint64_t>(cl_.engineGetNum(engine_, CL_ENGINE_MAX_ZIPTYPERCG, nullptr));
  }
  ~EmbeddedEngine() override { cl_.engineFree(engine_); }
  EmbeddedEngine(const EmbeddedEngine&) = delete;
  EmbeddedEngine& operator=(const EmbeddedEngine&) = delete;

  Verdict Scan(const std::string& path) override { return Judged(path, -1, &options_); }

  Verdict ScanUnpackedZip(const std::string& path, int fd) override {
    struct stat st {};
    bool small = fstat(fd, &st) != 0 || static_cast<uint64_t>(st.st_size) <= typesUpTo_;
    return Judged(path, fd, small ? &options_ : &unpacked_);
  }

 private:
  // The file by its name, or by `fd` when that is not -1, with the options given.
  Verdict Judged(const std::string& path, int fd, cl_scan_options* options) {
    const char* virus = nullptr;
    unsigned long scanned = 0;
    std::string before = gEngineError;
    gEngineError.clear();
    cl_error_t rc = fd < 0 ? cl_.scanFile(path.c_str(), &virus, &scanned, engine_, options)
                           : cl_.scanDesc(fd, path.c_str(), &virus, &scanned, engine_, options);
    std::string error = gEngineError;
    if (!before.empty()) gEngineError = before;
    if (rc == CL_CLEAN && !error.empty())
      return {Verdict::kPassing, "the scanner failed: " + error};
    if (rc == CL_CLEAN) return {Verdict::kClean, ""};
    if (rc != CL_VIRUS) return {Verdict::kPassing, cl_.strError(rc)};
    return Found(virus != nullptr ? virus : "unknown");
  }

  const Libclamav& cl_;
  cl_engine* engine_;
  cl_scan_options options_{};
  cl_scan_options unpacked_{};  // for an archive whose entries are scanned beside it
  uint64_t typesUpTo_ = 0;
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
      v = FromClamdReply(reply);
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
      verdicts[at[j]] = replies[j].empty() ? Scan(paths[at[j]]) : FromClamdReply(replies[j]);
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

  files::HostFs& host_;
  ClamdClient client_;
};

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
  if (!cl.Load(&error)) return {nullptr, "the scanner library: " + error};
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

}  // namespace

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

}  // namespace brimet::programs
