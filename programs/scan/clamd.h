// A client of clamd, the ClamAV scanning daemon: null-terminated ("z") commands, one connection
// each, files handed over as open descriptors on a local socket and streamed over TCP.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "files/host.h"

namespace brimet::programs {

/// How ScanFile's error starts for a file longer than one stream may carry (/STREAMMAX=).
inline constexpr const char* kOverStreamLimit = "larger than the stream limit of ";

struct ClamdAddress {
  bool tcp = false;
  std::string path;  // the local socket
  std::string host;  // TCP
  std::string port;
  std::string text;  // as given, for messages
};

/// HOST:PORT (or [V6]:PORT) when the text ends in a colon and digits and holds no path
/// separator; a local socket path otherwise.
ClamdAddress ParseClamdAddress(const std::string& text);

/// The settings of a clamd.conf, each name with its first value, as clamd takes it.
struct ClamdConf {
  std::map<std::string, std::string> settings;

  /// The value of a setting ("LocalSocket"); empty when the file does not set it.
  std::string Get(const std::string& name) const;
  /// A yes-or-no setting ("AlertExceedsMax"): on for yes, true or 1, in any case.
  bool On(const std::string& name) const;
};

/// Reads a clamd.conf (lines "Name value", "#" comments); false when it cannot be read.
bool ReadClamdConf(files::HostFs& host, const std::string& path, ClamdConf* conf);

/// clamd's commands over one session (IDSESSION) that lasts as long as the client and is made
/// again after clamd ends it; a request that finds the session gone is tried once more afresh.
class ClamdClient {
 public:
  /// streamMax: the most bytes one stream may carry (0: as many as clamd takes).
  ClamdClient(ClamdAddress address, int timeoutSeconds, uint64_t streamMax)
      : address_(std::move(address)), timeoutSeconds_(timeoutSeconds), streamMax_(streamMax) {}
  ~ClamdClient() { EndSession(); }
  ClamdClient(ClamdClient&& other) noexcept;
  ClamdClient& operator=(ClamdClient&& other) noexcept;

  const ClamdAddress& address() const { return address_; }

  /// Sends a command without data on a connection of its own ("PING") and reads its reply;
  /// false, with *error set, when clamd cannot be reached or does not answer in time.
  bool Command(const std::string& command, std::string* reply, std::string* error);

  /// The same within the session ("VERSION"), the reply without its request number.
  bool SessionCommand(const std::string& command, std::string* reply, std::string* error);

  /// Has clamd scan an open regular file of `size` bytes: its descriptor passed over a local
  /// socket (FILDES), its bytes streamed over TCP (INSTREAM). false, with *error set, when no
  /// reply was had; the reply itself may still say that the file was not examined.
  bool ScanFile(files::HostFs& host, int fd, uint64_t size, std::string* reply, std::string* error);

  /// Has clamd scan open regular files over the local socket, every request sent before the
  /// replies are read; (*replies)[i] is the reply for fds[i], empty where none came (over TCP
  /// always: scan those alone with ScanFile).
  void ScanDescriptors(const std::vector<int>& fds, std::vector<std::string>* replies);

 private:
  using Sender = std::function<bool(int sock, std::string* error)>;
  bool Request(const Sender& send, std::string* reply, std::string* error);
  bool RequestOnce(const Sender& send, std::string* reply, std::string* error);
  bool StartSession(std::string* error);
  void EndSession();
  int Connect(std::string* error);
  bool SendDescriptor(int sock, int fd, std::string* error);
  bool Stream(files::HostFs& host, int sock, int fd, std::string* error);

  ClamdAddress address_;
  int timeoutSeconds_;
  uint64_t streamMax_;
  int session_ = -1;       // the session's connection
  unsigned requests_ = 0;  // requests sent in it; clamd numbers its replies the same way
  std::string pending_;    // received beyond the last reply read
};

}  // namespace brimet::programs
