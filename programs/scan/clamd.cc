/*
 * Talks to clamd over a local or TCP socket, hands back its replies as text, and reads its address
 * and clamd.conf. ScanFile and SessionCommand give Request a function that writes one request;
 * RequestOnce opens a session if there is none, runs it and reads one reply, whose number must
 * match requests_. ScanDescriptors shares that session but sends a whole batch before it reads. An
 * exchange that goes wrong ends the session, so that a later request cannot take a late reply for
 * its own.
 */
#include "programs/scan/clamd.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <sys/un.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <sstream>
#include <vector>

namespace brimet::programs {
namespace {

// No reply of clamd's is longer; a longer one is not a reply.
constexpr size_t kMaxReply = size_t{64} << 10;
// Each INSTREAM chunk: a 4-byte length in network order, then the bytes.
constexpr size_t kChunk = size_t{256} << 10;

std::string ErrorText(const char* what, int err) {
  return std::string(what) + ": " + std::strerror(err);
}

// One send() may take fewer bytes than asked, so this goes on until all are out. MSG_NOSIGNAL
// gives an EPIPE error instead of a SIGPIPE that would end the process. Request and RequestOnce
// look for "send" at the start of this error text, so its wording matters.
bool SendAll(int sock, const void* data, size_t n, std::string* error) {
  const char* p = static_cast<const char*>(data);
  while (n > 0) {
    ssize_t put = send(sock, p, n, MSG_NOSIGNAL);
    if (put < 0 && errno == EINTR) continue;
    if (put <= 0) {
      *error = ErrorText("send", put < 0 ? errno : EPIPE);
      return false;
    }
    p += put;
    n -= static_cast<size_t>(put);
  }
  return true;
}

// The next reply up to its terminating null byte, from what was received before (`pending`)
// and the socket; a reply cut short by a closed connection is not one.
bool ReadReply(int sock, std::string* pending, std::string* reply, std::string* error) {
  char buf[4096];
  for (;;) {
    // Earlier bytes are searched before recv() is called, because one recv() can bring several
    // replies: when "1: a" and "2: b" arrive together, the second call returns without touching
    // the socket.
    size_t end = pending->find('\0');
    if (end != std::string::npos) {
      *reply = pending->substr(0, end);
      pending->erase(0, end + 1);
      return true;
    }
    if (pending->size() >= kMaxReply) break;
    ssize_t got = recv(sock, buf, sizeof buf, 0);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) {
      *error = ErrorText("no reply", errno == EAGAIN ? ETIMEDOUT : errno);
      return false;
    }
    if (got == 0) break;
    pending->append(buf, static_cast<size_t>(got));
  }
  *reply = *pending;
  *error = reply->empty() ? "connection closed without a reply" : "reply cut short: " + *reply;
  return false;
}

// Closes the descriptor on every way out of Command, and cannot be copied, since two owners would
// close it twice. A negative fd is accepted, so a failed Connect can be passed straight in.
class Socket {
 public:
  explicit Socket(int fd) : fd_(fd) {}
  ~Socket() {
    if (fd_ >= 0) close(fd_);
  }
  Socket(const Socket&) = delete;
  Socket& operator=(const Socket&) = delete;
  int fd() const { return fd_; }

 private:
  int fd_;
};

}  // namespace

ClamdAddress ParseClamdAddress(const std::string& text) {
  ClamdAddress a;
  a.text = text;
  // The last colon counts, so an IPv6 address without brackets keeps its own: "::1:3310" gives
  // host "::1" and port "3310".
  size_t colon = text.rfind(':');
  bool digits = colon != std::string::npos && colon + 1 < text.size() &&
                text.find_first_not_of("0123456789", colon + 1) == std::string::npos;
  if (!digits || colon == 0 || text.find_first_of("/\\") != std::string::npos) {
    a.path = text;
    return a;
  }
  a.tcp = true;
  a.host = text.substr(0, colon);
  a.port = text.substr(colon + 1);
  if (a.host.size() > 2 && a.host.front() == '[' && a.host.back() == ']')
    a.host = a.host.substr(1, a.host.size() - 2);
  return a;
}

std::string ClamdConf::Get(const std::string& name) const {
  auto it = settings.find(name);
  return it == settings.end() ? "" : it->second;
}

bool ClamdConf::On(const std::string& name) const {
  std::string value = Get(name);
  for (char& c : value) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return value == "yes" || value == "true" || value == "1";
}

bool ReadClamdConf(files::HostFs& host, const std::string& path, ClamdConf* conf) {
  // Cleared before the open, so that a failed call leaves no settings of an earlier file behind.
  conf->settings.clear();
  int fd = -1;
  if (host.Open(path, O_RDONLY | O_NONBLOCK | O_NOCTTY, 0, &fd) != 0) return false;
  std::string text;
  char buf[4096];
  size_t got = 0;
  int err = 0;
  while (text.size() < (1u << 20) && (err = host.Read(fd, buf, sizeof buf, &got)) == 0 && got > 0)
    text.append(buf, got);
  host.Close(fd);
  if (err != 0) return false;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) {
    std::istringstream words(line);
    std::string key, value;
    if (!(words >> key) || key[0] == '#' || !(words >> value)) continue;
    conf->settings.emplace(key, value);  // clamd takes the first of repeated settings
  }
  return true;
}

// Returns a connected socket that the caller must close, or -1 with *error set. Go by the return
// value: over TCP *error holds text even after a success.
int ClamdClient::Connect(std::string* error) {
  timeval tv{timeoutSeconds_, 0};
  auto prepare = [&](int sock) {
    setsockopt(sock, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    setsockopt(sock, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);  // bounds connect() too
  };
  if (!address_.tcp) {
    sockaddr_un sun{};
    sun.sun_family = AF_UNIX;
    // An equal length is refused too, because the copy below needs one more byte for the
    // terminating null.
    if (address_.path.size() >= sizeof sun.sun_path) {
      *error = "socket path too long";
      return -1;
    }
    std::memcpy(sun.sun_path, address_.path.c_str(), address_.path.size() + 1);
    int sock = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (sock < 0) {
      *error = ErrorText("socket", errno);
      return -1;
    }
    prepare(sock);
    if (connect(sock, reinterpret_cast<sockaddr*>(&sun), sizeof sun) != 0) {
      *error = ErrorText("connect", errno);
      close(sock);
      return -1;
    }
    return sock;
  }
  addrinfo hints{};
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  int rc = getaddrinfo(address_.host.c_str(), address_.port.c_str(), &hints, &found);
  if (rc != 0) {
    *error = std::string("address: ") + gai_strerror(rc);
    return -1;
  }
  int sock = -1;
  *error = "no address";
  for (addrinfo* ai = found; ai != nullptr && sock < 0; ai = ai->ai_next) {
    sock = socket(ai->ai_family, ai->ai_socktype | SOCK_CLOEXEC, ai->ai_protocol);
    if (sock < 0) continue;
    prepare(sock);
    // A connect() that runs out of SO_SNDTIMEO fails with EINPROGRESS, hence the timeout reported
    // for it. Each failed connect overwrites the error, so the caller sees the last one.
    if (connect(sock, ai->ai_addr, ai->ai_addrlen) != 0) {
      *error = ErrorText("connect", errno == EINPROGRESS ? ETIMEDOUT : errno);
      close(sock);
      sock = -1;
    }
  }
  freeaddrinfo(found);
  return sock;
}

// The moved-from client is left with session -1, so its destructor does not close the connection
// that now belongs to this one.
ClamdClient::ClamdClient(ClamdClient&& other) noexcept
    : address_(std::move(other.address_)),
      timeoutSeconds_(other.timeoutSeconds_),
      streamMax_(other.streamMax_),
      session_(std::exchange(other.session_, -1)),
      requests_(other.requests_),
      pending_(std::move(other.pending_)) {}

ClamdClient& ClamdClient::operator=(ClamdClient&& other) noexcept {
  if (this != &other) {
    // The old session must be closed before its descriptor is overwritten, or it would stay open
    // with no owner.
    EndSession();
    address_ = std::move(other.address_);
    timeoutSeconds_ = other.timeoutSeconds_;
    streamMax_ = other.streamMax_;
    session_ = std::exchange(other.session_, -1);
    requests_ = other.requests_;
    pending_ = std::move(other.pending_);
  }
  return *this;
}

bool ClamdClient::Command(const std::string& command, std::string* reply, std::string* error) {
  Socket sock(Connect(error));
  if (sock.fd() < 0) return false;
  std::string z = "z" + command;
  std::string pending;
  return SendAll(sock.fd(), z.c_str(), z.size() + 1, error) &&
         ReadReply(sock.fd(), &pending, reply, error);
}

bool ClamdClient::SessionCommand(const std::string& command, std::string* reply,
                                 std::string* error) {
  std::string z = "z" + command;
  return Request(
      [&](int sock, std::string* e) { return SendAll(sock, z.c_str(), z.size() + 1, e); }, reply,
      error);
}

void ClamdClient::EndSession() {
  if (session_ < 0) return;
  static const char kEnd[] = "zEND";
  // MSG_DONTWAIT keeps a full socket buffer from holding up the close; the result does not matter,
  // as the connection goes either way.
  send(session_, kEnd, sizeof kEnd, MSG_NOSIGNAL | MSG_DONTWAIT);
  close(session_);
  session_ = -1;
  // Bytes left from this connection would otherwise be read as the first reply of the next
  // session.
  pending_.clear();
}

bool ClamdClient::Request(const Sender& send, std::string* reply, std::string* error) {
  // Noted before RequestOnce, which opens a session itself: a failure on a session opened just now
  // is final, while one that was already there may have gone idle.
  bool reused = session_ >= 0;
  if (RequestOnce(send, reply, error)) return true;
  // clamd ends idle sessions; a request that found the session gone gets one fresh one.
  bool gone = error->rfind("send", 0) == 0 || error->rfind("connection closed", 0) == 0;
  // ReadReply leaves a reply cut short in *reply; such a sign that clamd did react rules out a
  // second try.
  return reused && gone && reply->empty() && RequestOnce(send, reply, error);
}

bool ClamdClient::StartSession(std::string* error) {
  if (session_ >= 0) return true;
  session_ = Connect(error);
  if (session_ < 0) return false;
  // The count restarts with the session, so its first request, once RequestOnce has added 1,
  // expects "1: ".
  requests_ = 0;
  static const char kStart[] = "zIDSESSION";
  if (SendAll(session_, kStart, sizeof kStart, error)) return true;
  EndSession();
  return false;
}

bool ClamdClient::RequestOnce(const Sender& send, std::string* reply, std::string* error) {
  reply->clear();
  if (!StartSession(error)) return false;
  ++requests_;
  bool answered = false;
  if (send(session_, error)) {
    answered = ReadReply(session_, &pending_, reply, error);
  } else if (error->rfind("send", 0) == 0) {
    // clamd may have stopped reading to say why ("INSTREAM size limit exceeded").
    std::string why;
    // The read error goes to `why`, so that *error still starts with "send" when no reply is found
    // and Request can try again.
    answered = ReadReply(session_, &pending_, reply, &why);
  }
  // For the third request the prefix is "3: ", so "3: stream: OK" is handed on as "stream: OK";
  // another number means that replies and requests no longer line up.
  std::string number = std::to_string(requests_) + ": ";
  if (answered && reply->compare(0, number.size(), number) != 0) {
    *error = "reply out of turn: " + reply->substr(0, 80);
    answered = false;
  }
  if (answered) reply->erase(0, number.size());
  // After an error clamd closes the session; so does this client, after anything unexpected.
  if (!answered || reply->ends_with("ERROR")) EndSession();
  return answered;
}

bool ClamdClient::SendDescriptor(int sock, int fd, std::string* error) {
  static const char kCommand[] = "zFILDES";
  if (!SendAll(sock, kCommand, sizeof kCommand, error)) return false;
  // The descriptor travels in the control data of a one-byte message.
  char dummy = 0;
  iovec iov{&dummy, 1};
  alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int))] = {};
  msghdr msg{};
  msg.msg_iov = &iov;
  msg.msg_iovlen = 1;
  msg.msg_control = control;
  msg.msg_controllen = sizeof control;
  cmsghdr* cmsg = CMSG_FIRSTHDR(&msg);
  cmsg->cmsg_level = SOL_SOCKET;
  cmsg->cmsg_type = SCM_RIGHTS;
  cmsg->cmsg_len = CMSG_LEN(sizeof(int));
  std::memcpy(CMSG_DATA(cmsg), &fd, sizeof fd);
  // The error text "sendmsg" also begins with "send", so the checks for a lost session in Request
  // and RequestOnce cover this failure as well.
  while (sendmsg(sock, &msg, MSG_NOSIGNAL) < 0) {
    if (errno == EINTR) continue;
    *error = ErrorText("sendmsg", errno);
    return false;
  }
  return true;
}

bool ClamdClient::Stream(files::HostFs& host, int sock, int fd, std::string* error) {
  static const char kCommand[] = "zINSTREAM";
  if (!SendAll(sock, kCommand, sizeof kCommand, error)) return false;
  // The first 4 bytes are kept for the length, so that length and data go out in one SendAll. A
  // full chunk of 262144 bytes is led by 00 04 00 00.
  std::vector<char> chunk(4 + kChunk);
  uint64_t total = 0;
  for (;;) {
    size_t got = 0;
    int err = host.Read(fd, chunk.data() + 4, kChunk, &got);
    if (err != 0) {
      *error = ErrorText("read", err);
      return false;
    }
    total += got;
    // ScanFile has compared the stated size already, but the bytes actually read can exceed it.
    // Returning midway leaves an unfinished stream, which RequestOnce drops by ending the session.
    if (streamMax_ != 0 && total > streamMax_) {
      *error = kOverStreamLimit + std::to_string(streamMax_) + " bytes";
      return false;
    }
    uint32_t length = htonl(static_cast<uint32_t>(got));
    std::memcpy(chunk.data(), &length, 4);
    if (!SendAll(sock, chunk.data(), 4 + got, error)) return false;
    if (got == 0) return true;  // the zero-length chunk ends the stream
  }
}

void ClamdClient::ScanDescriptors(const std::vector<int>& fds, std::vector<std::string>* replies) {
  // Slots start empty and are filled only by a reply that passes the checks below, so an empty
  // string tells the caller which files had no answer.
  replies->assign(fds.size(), "");
  std::string error;
  if (address_.tcp || !StartSession(&error)) return;
  // With 3 requests already made, first is 4, and replies 4, 5 and 6 belong to fds[0], fds[1] and
  // fds[2].
  unsigned first = requests_ + 1;
  size_t sent = 0;
  while (sent < fds.size() && SendDescriptor(session_, fds[sent], &error)) ++sent;
  requests_ += static_cast<unsigned>(sent);
  bool keep = sent == fds.size();
  for (size_t i = 0; i < sent; ++i) {
    // clamd answers in the order it finishes, each reply led by its request's number.
    std::string reply;
    if (!ReadReply(session_, &pending_, &reply, &error)) {
      keep = false;
      break;
    }
    size_t colon = reply.find(": ");
    unsigned long number =
        colon == std::string::npos ? 0 : std::strtoul(reply.c_str(), nullptr, 10);
    // For a number below first this wraps round to a huge value, but the test below refuses it
    // before `at` is used as an index. A reply without ": " has number 0 and is refused the same
    // way, which also keeps colon + 2 valid further down. A slot already filled means a repeated
    // number.
    size_t at = number - first;
    if (number < first || at >= sent || !(*replies)[at].empty() ||
        reply.find_first_not_of("0123456789") != colon) {
      keep = false;
      break;
    }
    std::string text = reply.substr(colon + 2);
    if (text.ends_with("ERROR")) keep = false;
    (*replies)[at] = text;
  }
  if (!keep) EndSession();
}

bool ClamdClient::ScanFile(files::HostFs& host, int fd, uint64_t size, std::string* reply,
                           std::string* error) {
  // A file known to be too long is refused before anything is sent. A local socket carries just
  // the descriptor, so the limit does not apply there.
  if (address_.tcp && streamMax_ != 0 && size > streamMax_) {
    *error = kOverStreamLimit + std::to_string(streamMax_) + " bytes";
    return false;
  }
  return Request(
      [&](int sock, std::string* e) {
        if (!address_.tcp) return SendDescriptor(sock, fd, e);
        // A retried stream starts again at the beginning of the file.
        int64_t pos = 0;
        int err = host.Seek(fd, 0, SEEK_SET, &pos);
        if (err != 0) {
          *e = ErrorText("seek", err);
          return false;
        }
        return Stream(host, sock, fd, e);
      },
      reply, error);
}

}  // namespace brimet::programs
