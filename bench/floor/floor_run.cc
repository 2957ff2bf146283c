// The file operations and program starts that a run must make for each upload, and nothing
// else: for every file of the inbox (name order) it takes a copy of its own into the work
// directory (a new file, copy_file_range, its data synced, then the inbox's name removed: an
// upload the run publishes is never the uploader's own file), starts the no-op program twice (as
// the run starts PKZIP.EXE and PKUNZIP.EXE) and waits for each, appends a line to the file list and
// syncs its data, moves the file into the upload directory with a second no-replace rename and
// syncs the upload and work directories. Usage: floor_run NOOP INBOX WORK UPLOAD FILE_LIST
#include <dirent.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace brimet::bench {
namespace {

struct Places {
  std::string noop, inbox, work, upload, list;
};

/// Prints what failed with the reason and returns false, for the caller to stop on.
bool Failed(const std::string& what, int err) {
  std::fprintf(stderr, "floor_run: %s: %s\n", what.c_str(), std::strerror(err));
  return false;
}

/// The inbox's file names in name order (the run takes them in its own order; the cost is alike).
bool InboxNames(const std::string& inbox, std::vector<std::string>* names) {
  DIR* dir = opendir(inbox.c_str());
  if (dir == nullptr) return Failed(inbox, errno);
  while (const dirent* e = readdir(dir)) {
    if (e->d_name[0] != '.') names->emplace_back(e->d_name);
  }
  closedir(dir);
  std::sort(names->begin(), names->end());
  return true;
}

/// Starts the program with no arguments, as the run does (posix_spawn), and waits for it.
bool StartAndWait(const std::string& program) {
  std::string name = program;
  char* argv[] = {name.data(), nullptr};
  pid_t pid = -1;
  int err = posix_spawn(&pid, program.c_str(), nullptr, nullptr, argv, environ);
  if (err != 0) return Failed(program, err);
  int status = 0;
  if (waitpid(pid, &status, 0) != pid) return Failed(program, errno);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return Failed(program, ECHILD);
  return true;
}

/// Copies the file into a new file of the run's own, syncs the copy's data and removes the
/// original's name, the least a take that owns what it publishes must do.
bool CopyOwn(const std::string& from, const std::string& to) {
  int in = open(from.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  if (in < 0) return Failed(from, errno);
  int out = open(to.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
  if (out < 0) {
    int err = errno;
    close(in);
    return Failed(to, err);
  }
  int err = 0;
  for (;;) {
    ssize_t n = copy_file_range(in, nullptr, out, nullptr, 1 << 30, 0);
    if (n < 0) err = errno;
    if (n <= 0) break;
  }
  if (err == 0 && fdatasync(out) != 0) err = errno;
  close(in);
  close(out);
  if (err == 0 && unlink(from.c_str()) != 0) err = errno;
  return err == 0 || Failed(from + " -> " + to, err);
}

bool RenameNoReplace(const std::string& from, const std::string& to) {
  if (renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) != 0)
    return Failed(from + " -> " + to, errno);
  return true;
}

/// Appends the line to the file list and syncs its data, opening it afresh as the run does.
bool AppendToList(const std::string& list, const std::string& line) {
  int fd = open(list.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
  if (fd < 0) return Failed(list, errno);
  bool ok = write(fd, line.data(), line.size()) == static_cast<ssize_t>(line.size());
  int err = errno;
  if (ok && fdatasync(fd) != 0) {
    ok = false;
    err = errno;
  }
  close(fd);
  return ok || Failed(list, err);
}

bool SyncDir(const std::string& path) {
  int fd = open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return Failed(path, errno);
  int err = fsync(fd) == 0 ? 0 : errno;
  close(fd);
  return err == 0 || Failed(path, err);
}

bool OneUpload(const Places& at, const std::string& name) {
  std::string working = at.work + "/" + name;
  // A fixed-column line of the list's usual length: name, size, date and a description.
  char line[128];
  std::snprintf(line, sizeof line, "%-13s%8d  %-8s  %s\r\n", name.c_str(), 1000, "12-25-26",
                "Upload number 0001, a small test archive");
  return CopyOwn(at.inbox + "/" + name, working) && StartAndWait(at.noop) &&
         StartAndWait(at.noop) && AppendToList(at.list, line) &&
         RenameNoReplace(working, at.upload + "/" + name) && SyncDir(at.upload) && SyncDir(at.work);
}

}  // namespace
}  // namespace brimet::bench

int main(int argc, char** argv) {
  if (argc != 6) {
    std::fprintf(stderr, "usage: floor_run NOOP INBOX WORK UPLOAD FILE_LIST\n");
    return 2;
  }
  brimet::bench::Places at{argv[1], argv[2], argv[3], argv[4], argv[5]};
  std::vector<std::string> names;
  if (!brimet::bench::InboxNames(at.inbox, &names)) return 1;
  for (const std::string& name : names) {
    if (!brimet::bench::OneUpload(at, name)) return 1;
  }
  std::printf("floor_run: %zu uploads\n", names.size());
  return 0;
}
