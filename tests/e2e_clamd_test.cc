// Scanning through a real clamd: SCAN.EXE on its own over the local socket and TCP, and whole
// runs whose configuration names the clamd.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>

#include <random>
#include <sstream>
#include <thread>

#include "testing/board.h"
#include "testing/clamd.h"
#include "testing/zip_builder.h"

namespace brimet::testing {
namespace {

using Lines = std::vector<std::string>;

// Bytes that no compressor shrinks, so that an archive of them is as large as they are.
std::string Noise(size_t n, unsigned seed) {
  std::mt19937 gen(seed);
  std::string s(n, '\0');
  for (char& c : s) c = static_cast<char>(gen());
  return s;
}

// EICAR two archives deep.
std::string NestedEicar() {
  std::string inner =
      ZipBuilder().Add("README.TXT", "hi\r\n").Add("GAME.COM", EicarTestFile()).Build();
  return ZipBuilder().Add("DISK1.ZIP", inner).Build();
}

// An archive whose one entry is encrypted, made by Info-ZIP zip.
std::string EncryptedZip(const TempDir& dir) {
  dir.Write("enc/INNER.TXT", "a secret\r\n");
  RunProcess({"/usr/bin/zip", "-q", "-P", "pw", dir / "enc/LOCKED.ZIP", "INNER.TXT"},
             {.cwd = dir / "enc"});
  return ReadFile(dir / "enc/LOCKED.ZIP");
}

// The kind of failure in SCAN.EXE's standard error, which holds exactly one line with exit 3
// ("SCAN.EXE: not certified (KIND): REASON"): KIND; "" for no line at all; otherwise what
// stands there.
std::string Kind(const ProcessResult& r) {
  const std::string start = "SCAN.EXE: not certified (";
  size_t close = r.err.find("): ");
  bool one = r.err.find('\n') == r.err.size() - 1;
  if (r.err.empty() || !one || r.err.rfind(start, 0) != 0 || close == std::string::npos)
    return r.err.empty() ? "" : "other: " + r.err;
  return r.err.substr(start.size(), close - start.size());
}

// Debian's stock clamd.conf, as its clamav-daemon package writes it.
std::string DebianClamdConf() {
  return ReadFile(std::string(BRIMET_TEST_DATA) + "/debian-clamd.conf");
}

class ScanThroughClamd : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(SharedClamd().answering()) << SharedClamd().Log(); }

  /// SCAN.EXE with the shared clamd's configuration as BRIMET_CLAMD_CONF unless `env` names
  /// another; standard error apart.
  ProcessResult Scan(const std::string& path, std::vector<std::string> options,
                     std::map<std::string, std::string> env = {}) {
    std::vector<std::string> argv = {BinDir() + "/SCAN.EXE", path};
    argv.insert(argv.end(), options.begin(), options.end());
    env.emplace("BRIMET_CLAMD_CONF", SharedClamd().conf());
    std::string err = dir_ / ("err" + std::to_string(++scans_) + ".txt");
    ProcessResult r = RunProcess(argv, {.cwd = dir_.path(), .env = env, .stderrFile = err});
    r.err = ReadFile(err);
    return r;
  }
  std::string Tree(const std::map<std::string, std::string>& files) {
    std::string tree = dir_ / ("tree" + std::to_string(++trees_));
    std::filesystem::create_directories(tree);
    for (const auto& [name, bytes] : files)
      dir_.Write(tree.substr(dir_.path().size() + 1) + "/" + name, bytes);
    return tree;
  }
  static std::string Socket() { return "/CLAMD=" + SharedClamd().socket(); }
  static std::string Tcp() { return "/CLAMD=" + SharedClamd().tcp(); }

  TempDir dir_;
  int trees_ = 0;
  int scans_ = 0;
};

TEST_F(ScanThroughClamd, VerdictsOverTheLocalSocketAndTcp) {
  struct Case {
    const char* what;
    std::map<std::string, std::string> files;
    int rc;
    const char* says;
    const char* kind = "";  // of the failure on standard error
  };
  std::vector<Case> cases = {
      {"clean", {{"A.TXT", "hello\r\n"}, {"SUB/B.BIN", Noise(50000, 1)}}, 0, " 0 infected"},
      {"EICAR", {{"A.TXT", "hello\r\n"}, {"SUB/GAME.COM", EicarTestFile()}}, 1, "GAME.COM: "},
      {"EICAR two archives deep", {{"DISKS.ZIP", NestedEicar()}}, 1, "DISKS.ZIP: "},
      {"encrypted", {{"LOCKED.ZIP", EncryptedZip(dir_)}}, 3, "Heuristics.Encrypted", "for ever"},
  };
  // More files than go to clamd at once: the infected one is in the second batch.
  std::map<std::string, std::string> many;
  for (int i = 10; i < 50; ++i)
    many["F" + std::to_string(i) + ".TXT"] = "file " + std::to_string(i);
  many["F45.TXT"] = EicarTestFile();
  cases.push_back({"forty files", many, 1, "F45.TXT: "});
  for (const std::string& address : {Socket(), Tcp()}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(address + " " + c.what);
      ProcessResult r = Scan(Tree(c.files), {address});
      EXPECT_EQ(r.status, c.rc) << r.out;
      EXPECT_NE(r.out.find(c.says), std::string::npos) << r.out;
      EXPECT_NE(r.out.find("clamd at "), std::string::npos) << r.out;
      if (c.rc != 1) {
        EXPECT_EQ(Kind(r), c.kind);
      }
      EXPECT_EQ(r.out.find('\r'), std::string::npos) << "progress shown off a terminal";
    }
  }
}

// The limits of clamd and of the stream: a file beyond them is never called clean.
TEST_F(ScanThroughClamd, AFileBeyondALimitIsNotExamined) {
  std::string big = Tree({{"BIG.BIN", Noise(3 << 20, 2)}});  // over MaxFileSize and the stream
  ProcessResult r = Scan(big, {Socket()});
  EXPECT_EQ(r.status, 3) << r.out;
  EXPECT_EQ(Kind(r), "for ever");
  EXPECT_NE(r.err.find("BIG.BIN: Heuristics.Limits.Exceeded"), std::string::npos) << r.err;
  r = Scan(Tree({{"MID.BIN", Noise(1536 << 10, 3)}}), {Tcp()});  // over StreamMaxLength only
  EXPECT_EQ(r.status, 3) << r.out;
  EXPECT_EQ(Kind(r), "for ever");
  EXPECT_NE(r.out.find("size limit exceeded"), std::string::npos) << r.out;
  // clamd ends the session after the error; the file after it is examined all the same.
  r = Scan(Tree({{"A.BIN", Noise(1536 << 10, 3)}, {"B.COM", EicarTestFile()}}), {Tcp()});
  EXPECT_EQ(r.status, 1) << r.out;
  EXPECT_NE(r.out.find("A.BIN: not examined"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("B.COM: "), std::string::npos) << r.out;
  std::string small = Tree({{"SMALL.BIN", Noise(2000, 4)}});
  r = Scan(small, {Tcp(), "/STREAMMAX=1999"});
  EXPECT_EQ(r.status, 3);
  EXPECT_EQ(Kind(r), "for ever");
  EXPECT_EQ(Scan(small, {Tcp(), "/STREAMMAX=2000"}).status, 0);
  EXPECT_EQ(Scan(small, {Tcp(), "/streammax=1K"}).status, 3);
}

// An upload as the scan step lays it out for SCAN.EXE: its one entry extracted, and the archive
// itself in ARCHIVE.$$$, made by Info-ZIP zip (Deflate) or by 7-Zip (LZMA).
std::string Upload(const TempDir& dir, const std::string& name, const std::string& bytes,
                   bool lzma) {
  std::string tree = dir.MakeDir("up-" + name);
  dir.Write("up-" + name + "/DATA.BIN", bytes);
  std::string archive = dir.MakeDir("up-" + name + "/ARCHIVE.$$$") + "/" + name;
  if (lzma) {
    RunProcess({"/usr/bin/7z", "a", "-bd", "-tzip", "-mm=LZMA", archive, "DATA.BIN"},
               {.cwd = tree});
  } else {
    RunProcess({"/usr/bin/zip", "-q", archive, "DATA.BIN"}, {.cwd = tree});
  }
  EXPECT_TRUE(std::filesystem::exists(archive)) << archive;
  return tree;
}

// Debian's stock clamd answers OK for a file past its limits, unseen: only a clamd whose
// clamd.conf says AlertExceedsMax yes certifies, what it cannot examine in full is never
// certified, and with its limits raised an honest large upload is.
TEST_F(ScanThroughClamd, OnlyAClamdThatReportsItsLimitsCertifies) {
  const std::string eicar = EicarTestFile();
  const std::string zeros(size_t{26} << 20, '\0');
  std::string tail = Upload(dir_, "TAIL.ZIP", zeros + eicar, false);
  std::string lzma = Upload(dir_, "LZMA.ZIP", eicar + zeros, true);
  std::string honest = Upload(dir_, "HONEST.ZIP", Noise(size_t{30} << 20, 7), false);
  ClamdOptions stock{.base = DebianClamdConf()};
  ClamdOptions alerting = stock;
  alerting.settings = {{"AlertExceedsMax", "yes"}, {"AlertEncrypted", "yes"}};
  ClamdOptions raised = alerting;
  for (const char* limit : {"MaxFileSize", "StreamMaxLength"}) raised.settings[limit] = "64M";
  raised.settings["MaxScanSize"] = "256M";
  struct Case {
    const char* what;
    ClamdOptions options;
    int tail, lzma, honest;  // SCAN.EXE's exit for each upload
    std::string kind;        // of the failures with exit 3
  };
  const std::vector<Case> cases = {
      {"Debian's clamd.conf", stock, 3, 3, 3, "cannot scan"},
      {"with AlertExceedsMax yes", alerting, 3, 3, 3, "for ever"},
      {"and the limits raised", raised, 1, 1, 0, ""},
  };
  for (const Case& c : cases) {
    Clamd clamd(c.options);
    ASSERT_TRUE(clamd.answering()) << clamd.Log();
    for (const std::string& address : {clamd.socket(), clamd.tcp()}) {
      for (const auto& [tree, rc] : {std::pair{tail, c.tail}, {lzma, c.lzma}, {honest, c.honest}}) {
        SCOPED_TRACE(std::string(c.what) + " " + address + " " + tree);
        ProcessResult r = Scan(tree, {"/CLAMD=" + address}, {{"BRIMET_CLAMD_CONF", clamd.conf()}});
        EXPECT_EQ(r.status, rc) << r.out;
        if (rc == 3) {
          EXPECT_EQ(Kind(r), c.kind);
        }
        if (c.kind == "cannot scan") {
          EXPECT_NE(r.err.find("clamd.conf: set AlertExceedsMax yes"), std::string::npos) << r.err;
        }
      }
    }
  }
  // A clamd whose clamd.conf cannot be read certifies only when /ALERTSMAX says it alerts; one
  // whose clamd.conf is read is taken at its word.
  Clamd board(raised);
  ASSERT_TRUE(board.answering()) << board.Log();
  std::map<std::string, std::string> unknown = {{"BRIMET_CLAMD_CONF", ""}};
  for (const std::string& address : {board.socket(), board.tcp()}) {
    SCOPED_TRACE(address);
    ProcessResult r = Scan(honest, {"/CLAMD=" + address}, unknown);
    EXPECT_EQ(Kind(r), "cannot scan");
    EXPECT_NE(r.err.find("/ALERTSMAX"), std::string::npos) << r.err;
    EXPECT_EQ(Scan(honest, {"/CLAMD=" + address, "/alertsmax"}, unknown).status, 0);
  }
  // clamd takes the first of repeated settings.
  std::string says = dir_.Write("says-no.conf", "AlertExceedsMax no\nAlertExceedsMax yes\n");
  ProcessResult r =
      Scan(honest, {"/CLAMD=" + board.socket(), "/ALERTSMAX"}, {{"BRIMET_CLAMD_CONF", says}});
  EXPECT_EQ(Kind(r), "cannot scan");
}

// Names from an upload reach the console and standard error with their control bytes shown.
TEST_F(ScanThroughClamd, ControlBytesInNamesAreShown) {
  std::string infected =
      Tree({{"E\x1b[2J\x9b"
             "1m.COM",
             EicarTestFile()}});
  ProcessResult r = Scan(infected, {Socket()});
  EXPECT_EQ(r.status, 1) << r.out;
  std::string locked = Tree({{"L\x07\x7f.ZIP", EncryptedZip(dir_)}});
  ProcessResult l = Scan(locked, {Socket()});
  EXPECT_EQ(l.status, 3) << l.out;
  EXPECT_EQ(Kind(l), "for ever");
  for (const std::string& text : {r.out, r.err})
    EXPECT_NE(text.find("/E\\x1B[2J\\x9B1m.COM: "), std::string::npos) << text;
  for (const std::string& text : {l.out, l.err})
    EXPECT_NE(text.find("/L\\x07\\x7F.ZIP: Heuristics.Encrypted"), std::string::npos) << text;
  for (const std::string& text : {r.out, r.err, l.out, l.err})
    EXPECT_EQ(text.find_first_of("\x1b\x07\x7f\x9b"), std::string::npos) << text;
}

// A scanner that cannot scan at all certifies nothing and says so: no signatures, a clamd that
// does not answer (never the embedded engine in its stead), a bad option.
TEST_F(ScanThroughClamd, AScannerThatCannotScanSaysSo) {
  std::string tree = Tree({{"A.TXT", "hello\r\n"}});
  // A socket that takes connections into its queue and never answers.
  std::string silent = dir_ / "silent.sock";
  int sock = socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un sun{};
  sun.sun_family = AF_UNIX;
  std::strncpy(sun.sun_path, silent.c_str(), sizeof sun.sun_path - 1);
  ASSERT_EQ(bind(sock, reinterpret_cast<sockaddr*>(&sun), sizeof sun), 0);
  ASSERT_EQ(listen(sock, 8), 0);
  Clamd stopped;
  std::string port = stopped.tcp();
  std::string stoppedConf = stopped.conf();
  stopped.Stop();
  std::string empty = dir_.MakeDir("emptydb");
  std::string signatures = BinDir() + "/signatures";
  struct Case {
    Lines options;
    std::map<std::string, std::string> env;
    std::string reason;  // how the line on standard error goes on
  };
  const std::vector<Case> cases = {
      {{"/DB=" + empty}, {}, "no signatures in " + empty + ": mend /DB="},
      {{"/DB=" + signatures + "x"}, {}, "no signatures in " + signatures + "x: mend /DB="},
      {{}, {{"BRIMET_SCAN_DB", empty}}, "no signatures in " + empty + ": mend BRIMET_SCAN_DB"},
      {{"/CLAMD=" + (dir_ / "none.sock")}, {}, "clamd at " + (dir_ / "none.sock")},
      {{"/CLAMD=" + port}, {}, "clamd at " + port + " does not answer"},
      {{"/CLAMD=" + silent, "/TIMEOUT=1"}, {}, "clamd at " + silent + " does not answer"},
      // The clamd of the system's clamd.conf is down: the run waits for it.
      {{}, {{"BRIMET_CLAMD_CONF", stoppedConf}}, "clamd at " + stopped.socket()},
      {{Socket(), "/TIMEOUT=soon"}, {}, "bad option /TIMEOUT=soon"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.options.empty() ? c.reason : c.options[0]);
    ProcessResult r = Scan(tree, c.options, c.env);
    EXPECT_EQ(r.status, 3) << r.out;
    EXPECT_EQ(Kind(r), "cannot scan");
    EXPECT_EQ(r.err.rfind("SCAN.EXE: not certified (cannot scan): " + c.reason, 0), 0) << r.err;
  }
  close(sock);
}

// A stand-in for clamd on a local socket, for the replies a real one gives only by accident:
// VERSION gets `version`, every scan gets `reply` (empty: the connection is closed unanswered;
// cut: the reply lacks its end and the connection is closed), numbered as in a session.
class ClamdStandIn {
 public:
  ClamdStandIn(const std::string& path, std::string version, std::string reply, bool cut)
      : version_(std::move(version)), reply_(std::move(reply)), cut_(cut) {
    listener_ = socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un sun{};
    sun.sun_family = AF_UNIX;
    std::strncpy(sun.sun_path, path.c_str(), sizeof sun.sun_path - 1);
    if (bind(listener_, reinterpret_cast<sockaddr*>(&sun), sizeof sun) != 0 ||
        listen(listener_, 8) != 0)
      ADD_FAILURE() << "the stand-in cannot listen on " << path;
    thread_ = std::thread([this] { Serve(); });
  }
  ~ClamdStandIn() {
    shutdown(listener_, SHUT_RDWR);
    thread_.join();
    close(listener_);
  }

 private:
  static bool ReadCommand(int conn, std::string* command) {
    command->clear();
    char c;
    while (recv(conn, &c, 1, 0) == 1) {
      if (c == '\0') return true;
      *command += c;
    }
    return false;
  }

  void Serve() {
    for (int conn; (conn = accept(listener_, nullptr, nullptr)) >= 0; close(conn)) {
      int number = 0;
      for (std::string command; ReadCommand(conn, &command) && command != "zEND";) {
        if (command == "zIDSESSION") continue;
        char c;
        if (command == "zFILDES") recv(conn, &c, 1, 0);  // the byte that carries the descriptor
        bool version = command == "zVERSION";
        const std::string& answer = version ? version_ : reply_;
        if (answer.empty()) break;
        std::string line = std::to_string(++number) + ": " + answer;
        bool cut = cut_ && !version;
        send(conn, line.c_str(), line.size() + (cut ? 0 : 1), MSG_NOSIGNAL);
        if (cut) break;
      }
    }
  }

  std::string version_, reply_;
  bool cut_;
  int listener_ = -1;
  std::thread thread_;
};

// Every reply but "OK" and "FOUND" leaves the file not examined; a dated VERSION sets the age.
TEST_F(ScanThroughClamd, RepliesAndSignatureAges) {
  std::string tree = Tree({{"A.TXT", "hello\r\n"}});
  const std::string dated = "ClamAV 1.4.6/27000/Mon Jan  1 00:00:00 2024";
  struct Case {
    std::string version, reply;
    std::vector<std::string> options;
    int rc;
    std::string kind;  // of the failure with exit 3
    bool cut = false;
  };
  const std::vector<Case> cases = {
      {dated, "fd[5]: OK", {}, 0, ""},
      {dated, "fd[5]: OK", {"/MAXAGE=36500"}, 0, ""},
      {dated, "fd[5]: OK", {"/MAXAGE=30"}, 3, "cannot scan"},
      {"ClamAV 1.4.6", "fd[5]: OK", {"/MAXAGE=36500"}, 3, "cannot scan"},
      {dated, "", {}, 3, "passing"},
      {dated, "fd[5]: OK", {}, 3, "passing", true},
      {dated, "fd[5]: Can't open file or directory ERROR", {}, 3, "passing"},
      {dated, "fd[5]: Heuristics.Limits.Exceeded.MaxScanSize FOUND", {}, 3, "for ever"},
      {dated, "fd[5]: Heuristics.Encrypted.Zip FOUND", {}, 3, "for ever"},
      {dated, "fd[5]: Win.Test.Thing FOUND", {}, 1, ""},
      {"", "fd[5]: OK", {}, 3, "cannot scan"},
  };
  for (size_t i = 0; i < cases.size(); ++i) {
    const Case& c = cases[i];
    SCOPED_TRACE(c.version + " / " + c.reply);
    std::string path = dir_ / ("standin" + std::to_string(i) + ".sock");
    ClamdStandIn standIn(path, c.version, c.reply, c.cut);
    std::vector<std::string> options = {"/CLAMD=" + path, "/TIMEOUT=5"};
    options.insert(options.end(), c.options.begin(), c.options.end());
    ProcessResult r = Scan(tree, options);
    if (c.rc != 1) {
      EXPECT_EQ(Kind(r), c.kind);
    }
    EXPECT_EQ(r.status, c.rc) << r.out;
  }
}

// The test signatures carry no date: no age limit can be met, through clamd or without it.
TEST_F(ScanThroughClamd, AnAgeLimitNeedsDatedSignatures) {
  std::string clean = Tree({{"A.TXT", "hello\r\n"}});
  std::string infected = Tree({{"GAME.COM", EicarTestFile()}});
  for (const std::string& source : {Socket(), Tcp(), "/DB=" + BinDir() + "/signatures"}) {
    SCOPED_TRACE(source);
    EXPECT_EQ(Scan(clean, {source}).status, 0);
    ProcessResult r = Scan(clean, {source, "/MAXAGE=36500"});
    EXPECT_EQ(r.status, 3) << r.out;
    EXPECT_NE(r.out.find("date is unknown"), std::string::npos) << r.out;
    EXPECT_EQ(Scan(infected, {source, "/MAXAGE=36500"}).status, 1);
  }
}

// Without /DB= or /CLAMD=, the clamd of the system's configuration when it answers.
TEST_F(ScanThroughClamd, TheSystemClamdWhenNothingElseIsNamed) {
  std::string tree = Tree({{"GAME.COM", EicarTestFile()}});
  std::string live =
      dir_.Write("live.conf", "# the board's clamd\nLocalSocket " + SharedClamd().socket() +
                                  "\nUser clamav\nAlertExceedsMax yes\n");
  std::string dead = dir_.Write("dead.conf", "LocalSocket " + (dir_ / "none.sock") + "\n");
  ProcessResult r = Scan(tree, {}, {{"BRIMET_CLAMD_CONF", live}});
  EXPECT_EQ(r.status, 1) << r.out;
  EXPECT_NE(r.out.find("clamd at " + SharedClamd().socket()), std::string::npos) << r.out;
  r = Scan(tree, {"/DB=" + BinDir() + "/signatures"}, {{"BRIMET_CLAMD_CONF", live}});
  EXPECT_EQ(r.status, 1) << r.out;
  EXPECT_EQ(r.out.find("clamd at"), std::string::npos) << r.out;
  r = Scan(tree, {}, {{"BRIMET_CLAMD_CONF", dead}, {"BRIMET_SCAN_DB", BinDir() + "/signatures"}});
  EXPECT_EQ(r.status, 1) << r.out;
  EXPECT_EQ(r.out.find("clamd at"), std::string::npos) << r.out;
}

class ClamdRun : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(SharedClamd().answering()) << SharedClamd().Log(); }
};

TEST_F(ClamdRun, EachOutcomeOverTheLocalSocket) {
  Board board({.scan = true, .comment = true, .scanOptions = "/CLAMD=" + SharedClamd().socket()});
  board.Zip("CLEAN.ZIP", {{"FILE_ID.DIZ", "Clean\r\n"}, {"PROG.EXE", "MZ clean"}});
  board.Zip("VIRUS.ZIP", {{"FILE_ID.DIZ", "Not clean\r\n"}, {"GAME.COM", EicarTestFile()}});
  board.Zip("NESTED.ZIP", {{"FILE_ID.DIZ", "Deep\r\n"}, {"DISKS.ZIP", NestedEicar()}});
  board.Zip("BIG.ZIP", {{"FILE_ID.DIZ", "Big\r\n"}, {"DATA.BIN", Noise(3 << 20, 5)}});
  board.Zip("LOCKED.ZIP",
            {{"FILE_ID.DIZ", "Locked\r\n"}, {"INNER.ZIP", EncryptedZip(board.dir())}});
  ProcessResult r = board.Run({{"BRIMET_CLAMD_CONF", SharedClamd().conf()}});
  ASSERT_EQ(r.status, 0) << r.out;
  EXPECT_EQ(board.LogLines(),
            (Lines{"Uncertified file detected - BIG.ZIP",
                   "CLEAN.ZIP successfully moved and description added",
                   "Uncertified file detected - LOCKED.ZIP", "VIRUS Detected in .ZIP : NESTED.ZIP",
                   "VIRUS Detected in .ZIP : VIRUS.ZIP"}));
  EXPECT_TRUE(board.In("up", "CLEAN.ZIP"));
  // Over clamd's MaxFileSize, or encrypted: never to be certified, so not left for ever.
  for (const char* name : {"VIRUS.ZIP", "NESTED.ZIP", "BIG.ZIP", "LOCKED.ZIP"})
    EXPECT_TRUE(board.In("bad", name)) << name;
  EXPECT_NE(r.err.find("brimet: LOCKED.ZIP: to the failed directory: never to be certified: "
                       "SCAN.EXE: not certified (for ever): "),
            std::string::npos)
      << r.err;
  EXPECT_FALSE(board.In("inbox", "BR101100.$$$"));
}

// A whole run through a clamd set up as the README says (Debian's clamd.conf, AlertExceedsMax
// yes, the limits raised to the largest upload): the large honest upload is published, a virus
// at the end of 26 MiB or at the start of an LZMA entry is found.
TEST_F(ClamdRun, ALargeUploadThroughAClamdWithRaisedLimits) {
  ClamdOptions raised{.base = DebianClamdConf()};
  raised.settings = {{"AlertExceedsMax", "yes"},
                     {"AlertEncrypted", "yes"},
                     {"MaxFileSize", "64M"},
                     {"StreamMaxLength", "64M"},
                     {"MaxScanSize", "256M"}};
  Clamd clamd(raised);
  ASSERT_TRUE(clamd.answering()) << clamd.Log();
  Board board({.scan = true, .scanOptions = "/CLAMD=" + clamd.socket()});
  const std::string zeros(size_t{26} << 20, '\0');
  board.Zip("HONEST.ZIP", {{"FILE_ID.DIZ", "Large\r\n"}, {"DATA.BIN", Noise(size_t{30} << 20, 8)}});
  board.Zip("TAIL.ZIP", {{"FILE_ID.DIZ", "Tail\r\n"}, {"DATA.BIN", zeros + EicarTestFile()}});
  board.dir().Write("src/lzma/FILE_ID.DIZ", "Lzma\r\n");
  board.dir().Write("src/lzma/DATA.BIN", EicarTestFile() + zeros);
  RunProcess({"/usr/bin/7z", "a", "-bd", "-tzip", "-mm=LZMA", board / "inbox/LZMA.ZIP",
              "FILE_ID.DIZ", "DATA.BIN"},
             {.cwd = board / "src/lzma"});
  board.SetDate("inbox/LZMA.ZIP", "199301051407");
  ProcessResult r = board.Run({{"BRIMET_CLAMD_CONF", clamd.conf()}});
  ASSERT_EQ(r.status, 0) << r.out;
  EXPECT_EQ(board.LogLines(),
            (Lines{"HONEST.ZIP successfully moved and description added",
                   "VIRUS Detected in .ZIP : LZMA.ZIP", "VIRUS Detected in .ZIP : TAIL.ZIP"}));
  EXPECT_TRUE(board.In("up", "HONEST.ZIP"));
  for (const char* name : {"LZMA.ZIP", "TAIL.ZIP"}) EXPECT_TRUE(board.In("bad", name)) << name;
}

// Over TCP the files are streamed; one beyond clamd's stream limit is never certified.
TEST_F(ClamdRun, EachOutcomeOverTcp) {
  Board board({.scan = true, .scanOptions = "/CLAMD=" + SharedClamd().tcp()});
  board.Zip("CLEAN.ZIP", {{"FILE_ID.DIZ", "Clean\r\n"}, {"PROG.EXE", "MZ clean"}});
  board.Zip("VIRUS.ZIP", {{"FILE_ID.DIZ", "Not clean\r\n"}, {"GAME.COM", EicarTestFile()}});
  board.Zip("MID.ZIP", {{"FILE_ID.DIZ", "Mid\r\n"}, {"DATA.BIN", Noise(1536 << 10, 6)}});
  ProcessResult r = board.Run({{"BRIMET_CLAMD_CONF", SharedClamd().conf()}});
  ASSERT_EQ(r.status, 0) << r.out;
  EXPECT_EQ(board.LogLines(),
            (Lines{"CLEAN.ZIP successfully moved and description added",
                   "Uncertified file detected - MID.ZIP", "VIRUS Detected in .ZIP : VIRUS.ZIP"}));
  EXPECT_TRUE(board.In("up", "CLEAN.ZIP"));
  EXPECT_TRUE(board.In("bad", "MID.ZIP"));
  EXPECT_TRUE(board.In("bad", "VIRUS.ZIP"));
}

// clamd dies after the first archive's scan: the run ends at the next one, which stays, and the
// archives after it wait in the inbox untouched.
TEST_F(ClamdRun, AClamdStoppedInTheMiddleOfARunEndsTheRun) {
  Clamd own;
  ASSERT_TRUE(own.answering()) << own.Log();
  Board board({.scan = true, .scanOptions = "/CLAMD=" + own.socket()});
  std::filesystem::rename(board / "scan/SCAN.EXE", board / "scan/REAL.EXE");
  std::string pid = std::to_string(own.pid());
  // From the second call on, the scanner first ends clamd and waits until it is gone.
  board.dir().Write("scan/SCAN.EXE",
                    "#!/bin/sh\n"
                    "if [ -e '" +
                        (board / "scanned") +
                        "' ]; then\n"
                        "  kill -9 " +
                        pid +
                        "\n"
                        "  while grep -qv ') Z' /proc/" +
                        pid +
                        "/stat 2>/dev/null; do sleep 0.02; done\n"
                        "fi\n"
                        "touch '" +
                        (board / "scanned") +
                        "'\n"
                        "exec '" +
                        (board / "scan/REAL.EXE") + "' \"$@\"\n");
  chmod((board / "scan/SCAN.EXE").c_str(), 0755);
  for (const char* name : {"A.ZIP", "B.ZIP", "C.ZIP"})
    board.Zip(name, {{"FILE_ID.DIZ", std::string(name) + "\r\n"}, {"PROG.EXE", "MZ clean"}});
  ProcessResult r = board.Run({{"BRIMET_CLAMD_CONF", own.conf()}});
  ASSERT_EQ(r.status, 4) << r.out;
  EXPECT_NE(r.out.find("ERROR: - The virus scanner cannot scan."), std::string::npos) << r.out;
  EXPECT_NE(r.err.find("brimet: the virus scanner cannot scan: clamd at " + own.socket() +
                       " does not answer"),
            std::string::npos)
      << r.err;
  EXPECT_EQ(board.LogLines(), (Lines{"A.ZIP successfully moved and description added",
                                     "Uncertified file detected - B.ZIP"}));
  EXPECT_TRUE(board.In("up", "A.ZIP"));
  for (const char* name : {"B.ZIP", "C.ZIP"}) {
    EXPECT_TRUE(board.Left(name)) << name;
    EXPECT_FALSE(board.In("up", name)) << name;
  }
  EXPECT_EQ(board.FileList().find("B.ZIP"), std::string::npos);
}

}  // namespace
}  // namespace brimet::testing
