// Fuzz target: any bytes as a text file, counted and read by lines.
#include <cstddef>
#include <cstdint>
#include <string>

#include "files/services.h"
#include "testing/memory_host.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  brimet::files::MemoryHostFs host;
  host.AddFile("/t/FILE_ID.DIZ", std::string(reinterpret_cast<const char*>(data), size));
  host.ChangeDir("/t");
  brimet::files::DosView view(host, nullptr);
  brimet::files::FileServices services(view);
  std::string buffer(4096, ' ');
  int16_t count = services.CountLines("FILE_ID.DIZ", buffer);
  if (count < 0 || (size > 0) != (count > 0)) __builtin_trap();
  // The reader ends: at most one more line than were counted, then status -1.
  size_t bytes = 0;
  int16_t status = 0;
  for (int calls = 0; status == 0; ++calls) {
    if (calls > count + 2) __builtin_trap();
    bytes += services.ReadLine("FILE_ID.DIZ", status).size();
  }
  if (bytes > size) __builtin_trap();
  services.ReadLine("", status);
  if (host.OpenCount() != 0) __builtin_trap();
  return 0;
}
