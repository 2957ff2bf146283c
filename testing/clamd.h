// A clamd of the test's own: its configuration, socket, TCP port and database (the project's
// test signatures) under a temporary directory; started in the foreground, stopped by its
// process id when the object goes (or, should the test process die, by the kernel). Its
// configuration is a small one of the test's, or a copy of a given clamd.conf (Debian's) with
// the socket, port, database, temporary directory, log and user replaced by the test's.
#pragma once

#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <sstream>
#include <string>
#include <thread>

#include "testing/process.h"
#include "testing/temp_dir.h"

namespace brimet::testing {

struct ClamdOptions {
  std::string streamMaxLength = "1M";  // a small stream limit, for the limit tests
  std::string maxFileSize = "2M";      // so is the size beyond which clamd alerts
  /// A clamd.conf's text to start from instead of the small configuration above (whose
  /// limits then do not apply).
  std::string base;
  /// Settings over those of the configuration ("AlertExceedsMax" "yes"); an empty value
  /// removes the setting.
  std::map<std::string, std::string> settings;
};

class Clamd {
 public:
  explicit Clamd(ClamdOptions options = {}) {
    std::filesystem::path db = dir_.MakeDir("db");
    for (const auto& entry : std::filesystem::directory_iterator(BinDir() + "/signatures")) {
      std::string ext = entry.path().extension().string();
      if (ext != "" && ext.size() == 4 && ext[0] == '.' && ext.substr(2) == "db")
        std::filesystem::copy_file(entry.path(), db / entry.path().filename());
    }
    port_ = FreePort();
    std::map<std::string, std::string> own = {
        {"Foreground", "yes"},
        {"LocalSocket", socket()},
        {"TCPSocket", std::to_string(port_)},
        {"TCPAddr", "127.0.0.1"},
        {"DatabaseDirectory", db.string()},
        {"TemporaryDirectory", dir_.MakeDir("tmp")},
        {"LogFile", dir_ / "clamd.log"},
        {"User", ""},              // it stays the test's user, who owns the files above
        {"LocalSocketGroup", ""},  // and the socket's group
    };
    std::string base = options.base;
    if (base.empty()) {
      base = "AlertExceedsMax yes\nAlertEncrypted yes\nMaxThreads 4\nSelfCheck 0\n";
      own["StreamMaxLength"] = options.streamMaxLength;
      own["MaxFileSize"] = options.maxFileSize;
    }
    for (const auto& [name, value] : options.settings) own[name] = value;
    dir_.Write("clamd.conf", Override(base, own));
    Start();
  }
  ~Clamd() { Stop(); }
  Clamd(const Clamd&) = delete;
  Clamd& operator=(const Clamd&) = delete;

  std::string socket() const { return dir_ / "clamd.sock"; }
  /// Its configuration file.
  std::string conf() const { return dir_ / "clamd.conf"; }
  std::string tcp() const { return "127.0.0.1:" + std::to_string(port_); }
  pid_t pid() const { return pid_; }
  std::string Log() const { return ReadFile(dir_ / "clamd.log"); }
  bool answering() const { return answering_; }

  /// Ends clamd at once and waits for it.
  void Stop() {
    if (pid_ <= 0) return;
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
    pid_ = -1;
  }

  /// True when clamd answers PING on its local socket.
  bool Pings() const {
    int sock = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un sun{};
    sun.sun_family = AF_UNIX;
    std::strncpy(sun.sun_path, socket().c_str(), sizeof sun.sun_path - 1);
    bool pong = false;
    if (connect(sock, reinterpret_cast<sockaddr*>(&sun), sizeof sun) == 0 &&
        send(sock, "zPING", 6, MSG_NOSIGNAL) == 6) {
      char reply[8] = {};
      pong = recv(sock, reply, sizeof reply - 1, MSG_WAITALL) >= 4 && std::string(reply) == "PONG";
    }
    close(sock);
    return pong;
  }

 private:
  // The configuration with every line that sets one of the names left out and the names'
  // values appended.
  static std::string Override(const std::string& base,
                              const std::map<std::string, std::string>& settings) {
    std::istringstream in(base);
    std::string out;
    for (std::string line; std::getline(in, line);) {
      std::istringstream words(line);
      std::string name;
      if (words >> name && settings.count(name) > 0) continue;
      out += line + "\n";
    }
    for (const auto& [name, value] : settings)
      if (!value.empty()) out += name + " " + value + "\n";
    return out;
  }

  // A port nobody listens on now; clamd binds it a moment later.
  static int FreePort() {
    int sock = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in in{};
    in.sin_family = AF_INET;
    in.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof in;
    bool bound = bind(sock, reinterpret_cast<sockaddr*>(&in), sizeof in) == 0 &&
                 getsockname(sock, reinterpret_cast<sockaddr*>(&in), &len) == 0;
    close(sock);
    if (!bound) std::abort();  // no loopback port at all: nothing here could work
    return ntohs(in.sin_port);
  }

  void Start() {
    std::string conf = "--config-file=" + (dir_ / "clamd.conf");
    std::string log = dir_ / "clamd.out";
    pid_t parent = getpid();
    pid_ = fork();
    if (pid_ == 0) {
      // The kernel ends clamd should the test process die before it could.
      prctl(PR_SET_PDEATHSIG, SIGKILL);
      if (getppid() != parent) _exit(127);
      int out = open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      dup2(out, 1);
      dup2(out, 2);
      execl("/usr/sbin/clamd", "clamd", "--foreground", conf.c_str(), static_cast<char*>(nullptr));
      _exit(127);
    }
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (std::chrono::steady_clock::now() < deadline) {
      if (waitpid(pid_, nullptr, WNOHANG) == pid_) {
        pid_ = -1;
        return;
      }
      if (Pings()) {
        answering_ = true;
        return;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  }

  TempDir dir_;
  int port_ = 0;
  pid_t pid_ = -1;
  bool answering_ = false;
};

/// One clamd for every test of this process, started by the first test that asks for it and
/// stopped when the process ends.
inline Clamd& SharedClamd() {
  static Clamd clamd;
  return clamd;
}

}  // namespace brimet::testing
