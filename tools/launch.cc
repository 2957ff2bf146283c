#include "tools/launch.h"

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <iterator>
#include <memory>

#include "files/signals.h"

namespace brimet::tools {
namespace {

constexpr size_t kMaxProgram = 78;

bool IsNul(const std::string& name) {
  return files::EqualsIgnoringCase(name, "NUL") || files::EqualsIgnoringCase(name, "NUL:");
}

// The child's standard streams as posix_spawn sets them up, made once for each arrangement of
// descriptors a run uses (a program's error pipe gets the same numbers start after start), since
// every action added asks the system for the process's descriptor limit.
const posix_spawn_file_actions_t* StreamActions(int in, int out, int err) {
  struct Made {
    int in, out, err;
    posix_spawn_file_actions_t actions;
  };
  static Made made[8];
  static size_t count = 0;
  for (size_t i = 0; i < count; ++i)
    if (made[i].in == in && made[i].out == out && made[i].err == err) return &made[i].actions;
  // A full table starts over with the oldest arrangement.
  static size_t next = 0;
  size_t i = 0;
  if (count < std::size(made)) {
    i = count++;
  } else {
    i = next++ % std::size(made);
    posix_spawn_file_actions_destroy(&made[i].actions);
  }
  made[i].in = in, made[i].out = out, made[i].err = err;
  posix_spawn_file_actions_t* actions = &made[i].actions;
  posix_spawn_file_actions_init(actions);
  if (in >= 0) posix_spawn_file_actions_adddup2(actions, in, 0);
  if (out >= 0) posix_spawn_file_actions_adddup2(actions, out, 1);
  if (err >= 0) posix_spawn_file_actions_adddup2(actions, err, 2);
  return actions;
}

}  // namespace

std::vector<std::string> SplitWords(const std::string& text) {
  std::vector<std::string> words;
  size_t i = 0;
  while (i < text.size()) {
    while (i < text.size() && (text[i] == ' ' || text[i] == '\t')) ++i;
    size_t j = i;
    while (j < text.size() && text[j] != ' ' && text[j] != '\t') ++j;
    if (j > i) words.push_back(text.substr(i, j - i));
    i = j;
  }
  return words;
}

std::vector<std::string> ChildEnvironmentBlock(char* const* base, const ChildEnvironment& env) {
  std::vector<std::string> block;
  for (char* const* p = base; p != nullptr && *p != nullptr; ++p) {
    std::string entry = *p;
    bool replaced = false;
    for (const auto& [name, value] : env)
      replaced = replaced || entry.compare(0, name.size() + 1, name + "=") == 0;
    if (!replaced) block.push_back(std::move(entry));
  }
  for (const auto& [name, value] : env) block.push_back(name + "=" + value);
  return block;
}

int16_t Launcher::RunProgram(const std::string& program, const std::string& tail,
                             const ChildEnvironment& env) {
  services_.serviceError = 0;
  if (program.empty() || program.size() > kMaxProgram) {
    services_.serviceError = files::kBadFileName;
    return files::kDosBadProgramName;
  }
  return Start(program, SplitWords(tail.substr(0, kMaxTail)), Streams{}, env);
}

bool Launcher::FindProgram(const std::string& program, std::string* hostPath) {
  if (auto it = found_.find(program); it != found_.end()) {
    *hostPath = it->second;
    return true;
  }
  files::DosView::Resolved r = services_.view().Resolve(program);
  int err = 0;
  if (r.error == files::kPathNotFound || r.error == files::kInvalidDrive) {
    err = ENOTDIR;
  } else if (r.error != 0 || r.stat.kind == files::EntryKind::kMissing) {
    err = ENOENT;
  } else if (r.stat.kind != files::EntryKind::kRegular) {
    err = EACCES;
  }
  if (err != 0) {
    services_.serviceError = files::ErrnoToServiceError(err, r.error == files::kPathNotFound);
    findError_ = files::ErrnoToDosError(err);
    return false;
  }
  *hostPath = r.hostPath;
  // A name from the root is found once a run; one relative to the current directory (or, with
  // more than one drive, to the current drive) may name another file after a change of
  // directory, so it is looked up each time.
  auto separator = [](char c) { return c == '\\' || c == '/'; };
  bool rooted = (program.size() >= 3 && program[1] == ':' && separator(program[2])) ||
                (separator(program[0]) && services_.view().DriveCount() == 1);
  if (rooted) found_[program] = r.hostPath;
  return true;
}

int16_t Launcher::Start(const std::string& program, const std::vector<std::string>& words,
                        Streams streams, const ChildEnvironment& env) {
  std::string hostPath;
  if (!FindProgram(program, &hostPath)) return findError_;
  int16_t result = Spawn(hostPath, words, streams, env);
  // A program found earlier that is gone now, or is no longer a file: the error of a fresh
  // look, as at its first start.
  if (spawnFailed_ && (result == files::kDosFileNotFound || result == files::kDosPathNotFound ||
                       result == files::kDosAccessDenied)) {
    if (found_.erase(program) != 0) {
      if (!FindProgram(program, &hostPath)) return findError_;
      result = Spawn(hostPath, words, streams, env);
    }
  }
  return result;
}

int16_t Launcher::Spawn(const std::string& hostPath, const std::vector<std::string>& words,
                        Streams streams, const ChildEnvironment& env) {
  spawnFailed_ = false;
  int err = 0;
  std::vector<std::string> args{hostPath};
  args.insert(args.end(), words.begin(), words.end());
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  // The child's environment is built here and handed over whole: the run's own never changes.
  std::vector<std::string> envBlock = ChildEnvironmentBlock(environ, env);
  std::vector<char*> envp;
  for (std::string& e : envBlock) envp.push_back(e.data());
  envp.push_back(nullptr);

  // The child's standard error becomes a pipe that the run reads while it waits, so each of its
  // lines can be told with the upload's name; its standard output keeps the terminal.
  lastErrorLine.clear();
  int errPipe[2] = {-1, -1};
  if (errorLine && pipe2(errPipe, O_CLOEXEC) != 0) errPipe[0] = errPipe[1] = -1;
  const posix_spawn_file_actions_t* actions = StreamActions(streams.in, streams.out, errPipe[1]);
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  files::PrepareChildSignals(&attr);

  int status = 0;
  {
    files::KeyboardToChild keyboard;
    pid_t pid = -1;
    std::unique_ptr<files::ChildOnBreak> onBreak;
    {
      // A break signal between the start and the watch would leave the child running.
      files::BreakHold hold;
      err = posix_spawn(&pid, hostPath.c_str(), actions, &attr, argv.data(), envp.data());
      if (err == 0) onBreak = std::make_unique<files::ChildOnBreak>(pid);
    }
    posix_spawnattr_destroy(&attr);
    if (errPipe[1] >= 0) close(errPipe[1]);
    if (err != 0) {
      if (errPipe[0] >= 0) close(errPipe[0]);
      spawnFailed_ = true;
      services_.serviceError = files::ErrnoToServiceError(err);
      return files::ErrnoToDosError(err);
    }
    status = WaitRelaying(pid, errPipe[0]);
  }
  if (afterProgram) afterProgram();
  if (!WIFSIGNALED(status)) return static_cast<int16_t>(WEXITSTATUS(status));
  // The sysop's interrupt or quit key ended the program: it was meant for the whole run.
  files::PassOnKeyboardSignal(WTERMSIG(status));
  return static_cast<int16_t>(kAbnormalEnd + WTERMSIG(status));
}

int Launcher::WaitRelaying(pid_t pid, int errFd) {
  int status = 0;
  if (errFd < 0) {
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    return status;
  }
  pendingLine_.clear();
  lineCut_ = false;
  linesPassed_ = 0;
  // The pipe is read while the child runs, so a child that fills it never waits on the run. A
  // program it started may keep the pipe open after it ended: once the child is gone, what is
  // in the pipe is read and the rest not waited for. The pipe is read only when poll() finds
  // bytes or its end there, so a read never waits.
  constexpr int kPollMs = 100;
  constexpr short kReadable = POLLIN | POLLHUP | POLLERR;
  auto readable = [errFd](int waitMs) {
    pollfd p{errFd, POLLIN, 0};
    return poll(&p, 1, waitMs) > 0 && (p.revents & kReadable) != 0;
  };
  bool open = true, ended = false;
  char buf[4096];
  while (!ended) {
    if (open && readable(kPollMs)) {
      ssize_t got = read(errFd, buf, sizeof buf);
      if (got > 0) {
        TakeErrorBytes(buf, static_cast<size_t>(got));
        continue;  // more may be there already: the child is asked after the pipe is drained
      }
      if (got == 0 || errno != EINTR) open = false;
    }
    pid_t done = waitpid(pid, &status, open ? WNOHANG : 0);
    ended = done == pid || (done < 0 && errno != EINTR);
  }
  while (open && readable(0)) {
    ssize_t got = read(errFd, buf, sizeof buf);
    if (got > 0) {
      TakeErrorBytes(buf, static_cast<size_t>(got));
    } else if (got == 0 || errno != EINTR) {
      break;
    }
  }
  if (!pendingLine_.empty()) EndErrorLine();
  close(errFd);
  return status;
}

void Launcher::TakeErrorBytes(const char* bytes, size_t n) {
  for (size_t i = 0; i < n; ++i) {
    char c = bytes[i];
    if (c == '\n') {
      EndErrorLine();
    } else if (c != '\r' && !lineCut_) {
      pendingLine_.push_back(c);
      lineCut_ = pendingLine_.size() >= kMaxErrorLine;
    }
  }
}

void Launcher::EndErrorLine() {
  std::string line;
  line.swap(pendingLine_);
  lineCut_ = false;
  if (line.empty()) return;
  // The last line is kept even past the limit: it usually says how the program ended.
  lastErrorLine = line;
  if (linesPassed_ > kMaxErrorLines) return;
  if (++linesPassed_ > kMaxErrorLines) line = "(more lines not shown)";
  errorLine(line);
}

void Launcher::RunCommand(const std::string& command) {
  std::vector<std::string> words = SplitWords(command);
  std::vector<std::string> args;
  std::string inName, outName;
  bool append = false;
  for (size_t i = 0; i < words.size(); ++i) {
    const std::string& w = words[i];
    // "<" and ">" stand alone or joined to their file's name, as the DOS interpreter takes them.
    if (w == "<" || w == ">" || w == ">>") {
      if (i + 1 == words.size()) return;  // a redirection without a file: nothing runs
      (w == "<" ? inName : outName) = words[++i];
      if (w != "<") append = w == ">>";
    } else if (w[0] == '<') {
      inName = w.substr(1);
    } else if (w.rfind(">>", 0) == 0) {
      outName = w.substr(2), append = true;
    } else if (w[0] == '>') {
      outName = w.substr(1), append = false;
    } else {
      args.push_back(w);
    }
  }
  if (args.empty()) return;
  files::HostFs& host = services_.host();
  Streams streams;
  auto open = [&](const std::string& name, int flags) {
    std::string path = "/dev/null";
    int dirFd = files::HostFs::kPathDir;
    if (!IsNul(name)) {
      files::DosView::Resolved r = services_.view().Resolve(name);
      if (r.error != 0 && r.error != files::kFileNotFound) return -1;
      // The view refuses to write into a read-only file, whoever runs BRIMET.
      if ((flags & O_WRONLY) && r.stat.kind == files::EntryKind::kRegular &&
          (r.stat.mode & 0200) == 0)
        return -1;
      path = r.at;
      dirFd = r.dirFd;
      // The comment file in a directory that others can write may be made a link to any
      // file, whose bytes would be published in every comment: such a link is never read.
      if (files::OthersCanWrite(services_.view(), r)) flags |= O_NOFOLLOW;
    }
    int fd = -1;
    return host.OpenAt(dirFd, path, flags, 0644, &fd) == 0 ? fd : -1;
  };
  bool ok = true;
  if (!inName.empty()) ok = (streams.in = open(inName, O_RDONLY)) >= 0;
  if (ok && !outName.empty())
    ok = (streams.out = open(outName, O_WRONLY | O_CREAT | (append ? O_APPEND : O_TRUNC))) >= 0;
  int16_t saved = services_.serviceError;
  if (ok) Start(args[0], std::vector<std::string>(args.begin() + 1, args.end()), streams, {});
  services_.serviceError = saved;
  if (streams.in >= 0) host.Close(streams.in);
  if (streams.out >= 0) host.Close(streams.out);
}

}  // namespace brimet::tools
