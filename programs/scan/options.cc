#include "programs/scan/options.h"

#include <cctype>

#include "files/dos_view.h"

namespace brimet::programs {

bool ParseNumber(const std::string& text, bool sizeSuffix, uint64_t* out) {
  if (text.empty() || text.size() > 15) return false;
  uint64_t scale = 1;
  std::string digits = text;
  char last = static_cast<char>(std::toupper(static_cast<unsigned char>(text.back())));
  if (sizeSuffix && (last == 'K' || last == 'M')) {
    scale = last == 'K' ? 1024 : 1024 * 1024;
    digits.pop_back();
  }
  if (digits.empty() || digits.find_first_not_of("0123456789") != std::string::npos) return false;
  *out = std::stoull(digits) * scale;
  return true;
}

Options ParseOptions(int argc, char** argv) {
  Options o;
  for (int i = 2; i < argc; ++i) {
    std::string word = argv[i];
    size_t eq = word.find('=');
    std::string key = word.substr(0, eq == std::string::npos ? eq : eq + 1);
    std::string value = eq == std::string::npos ? "" : word.substr(eq + 1);
    if (files::EqualsIgnoringCase(word, "/ALERTSMAX")) {
      o.alertsMax = true;
      continue;
    }
    uint64_t n = 0;
    bool ok = true;
    bool known = false;
    for (const char* name : {"/DB=", "/CLAMD=", "/STREAMMAX=", "/TIMEOUT=", "/MAXAGE="})
      known = known || files::EqualsIgnoringCase(key, name);
    // A DOS configuration may still carry another scanner's switches: each is named, and the
    // scan goes on without it.
    if (!known) {
      o.unknown += (o.unknown.empty() ? "" : " ") + word;
      continue;
    }
    if (value.empty()) continue;
    if (files::EqualsIgnoringCase(key, "/DB=")) {
      o.db = value;
    } else if (files::EqualsIgnoringCase(key, "/CLAMD=")) {
      o.clamd = value;
    } else if (files::EqualsIgnoringCase(key, "/STREAMMAX=")) {
      ok = ParseNumber(value, true, &n) && n > 0;
      o.streamMax = n;
    } else if (files::EqualsIgnoringCase(key, "/TIMEOUT=")) {
      ok = ParseNumber(value, false, &n) && n > 0 && n <= 86400;
      o.timeoutSeconds = static_cast<int>(n);
    } else if (files::EqualsIgnoringCase(key, "/MAXAGE=")) {
      ok = ParseNumber(value, false, &n) && n <= 100000;
      o.maxAgeDays = static_cast<long>(n);
    }
    if (!ok && o.bad.empty()) o.bad = word;
  }
  return o;
}

}  // namespace brimet::programs
