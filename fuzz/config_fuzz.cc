// Fuzz target: any bytes as the configuration file, read on an in-memory board.
#include <cstddef>
#include <cstdint>
#include <string>

#include "run/config.h"
#include "run/fatal.h"
#include "testing/memory_host.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  brimet::files::MemoryHostFs host;
  for (const char* d : {"/board/inbox", "/board/up", "/board/bad", "/board/pk"}) host.AddDir(d);
  host.AddFile("/board/scan/SCAN.EXE", "");
  host.AddFile("/board/comment.txt", "c");
  host.AddFile("/board/inbox/board.cfg", std::string(reinterpret_cast<const char*>(data), size));
  host.ChangeDir("/board/inbox");
  brimet::files::DosView view(host, nullptr);
  brimet::files::FileServices services(view);
  try {
    brimet::run::Config config = brimet::run::ReadConfig("board.cfg", services);
    // A configuration that was accepted names the directories that exist.
    if (services.CountDirs(config.uploadDir) < 1 || config.archiverDir.back() != '\\')
      __builtin_trap();
  } catch (const brimet::run::FatalExit& fatal) {
    if (brimet::run::FatalMessage(fatal.code).empty()) __builtin_trap();
  } catch (const brimet::run::SettingsError& bad) {
    // A bad line of the section after line 18 is named, with its number, on one line.
    if (bad.message.rfind("brimet: board.cfg line ", 0) != 0 ||
        bad.message.find('\n') != std::string::npos)
      __builtin_trap();
  }
  return 0;
}
