#include "tools/limited_child.h"

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "tools/memory_limit.h"

namespace brimet::tools {
namespace {

bool WriteAll(int fd, const std::string& text) {
  size_t done = 0;
  while (done < text.size()) {
    ssize_t n = write(fd, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<size_t>(n);
  }
  return true;
}

}  // namespace

bool RunInLimitedChild(const std::function<std::string()>& work, std::string* out,
                       std::string* why) {
  int pipeFds[2];
  if (pipe2(pipeFds, O_CLOEXEC) != 0) {
    *why = std::strerror(errno);
    return false;
  }
  pid_t child = fork();
  if (child < 0) {
    *why = std::strerror(errno);
    close(pipeFds[0]);
    close(pipeFds[1]);
    return false;
  }
  if (child == 0) {
    close(pipeFds[0]);
    LimitUnpackMemory();
    bool sent = false;
    try {
      sent = WriteAll(pipeFds[1], work());
    } catch (...) {
      sent = false;
    }
    _exit(sent ? 0 : 1);
  }
  close(pipeFds[1]);
  out->clear();
  char buf[1 << 14];
  for (;;) {
    ssize_t n = read(pipeFds[0], buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    out->append(buf, static_cast<size_t>(n));
  }
  close(pipeFds[0]);
  int status = 0;
  while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
  }
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    *why = WIFSIGNALED(status) ? std::string("ended by signal ") + std::to_string(WTERMSIG(status))
                               : "ended with status " + std::to_string(WEXITSTATUS(status));
    return false;
  }
  return true;
}

}  // namespace brimet::tools
