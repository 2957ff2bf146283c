#include "run/settings.h"

#include <algorithm>
#include <map>

#include "archives/upload_types/upload_types.h"
#include "files/services.h"
#include "files/shown.h"
#include "tools/launch.h"

namespace brimet::run {
namespace {

constexpr const char* kSectionName = "BRIMET";
const std::vector<std::string> kKnownDescriptions = {kDescriptionFileName, "DESC.SDI"};

std::string Trim(const std::string& text) {
  const char* blanks = " \t";
  size_t b = text.find_first_not_of(blanks);
  if (b == std::string::npos) return "";
  size_t e = text.find_last_not_of(blanks);
  return text.substr(b, e - b + 1);
}

// A name or value as the sysop wrote it, cut to 60 bytes and made safe to show.
std::string Shown(const std::string& text) { return files::Shown(text.substr(0, 60)); }

constexpr uint64_t kMaxLockWait = 3600;

// A whole number, and when `withUnit` a K, M or G after it (1024, 1024², 1024³); false for any
// other text, or a number beyond 2^62.
bool ReadAmount(const std::string& text, bool withUnit, uint64_t* out) {
  size_t i = 0;
  uint64_t value = 0;
  for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
    value = value * 10 + static_cast<uint64_t>(text[i] - '0');
    if (value > (uint64_t{1} << 62)) return false;
  }
  if (i == 0) return false;
  std::string unit = files::UpperAscii(Trim(text.substr(i)));
  int shift = unit.empty() ? 0 : unit == "K" ? 10 : unit == "M" ? 20 : unit == "G" ? 30 : -1;
  if (shift < 0 || (shift > 0 && !withUnit) || value > (uint64_t{1} << (62 - shift))) return false;
  *out = value << shift;
  return true;
}

class SectionReader {
 public:
  SectionReader(const std::string& configName) : configName_(configName) {}

  [[noreturn]] void Fail(int line, const std::string& what) const {
    throw SettingsError{"brimet: " + configName_ + " line " + std::to_string(line) + ": " + what};
  }

  // One NAME = value line of the section.
  void Take(int line, const std::string& text) {
    size_t eq = text.find('=');
    if (eq == std::string::npos) Fail(line, "not a setting: \"" + Shown(text) + "\"");
    // Blanks inside a name are kept single, so "FILE  BASE" means FILE BASE.
    std::vector<std::string> nameWords = tools::SplitWords(files::UpperAscii(text.substr(0, eq)));
    std::string name;
    for (const std::string& w : nameWords) name += (name.empty() ? "" : " ") + w;
    std::string value = Trim(text.substr(eq + 1));
    if (seen_.count(name) != 0)
      Fail(line, "setting \"" + Shown(name) + "\" given twice (first on line " +
                     std::to_string(seen_[name]) + ")");
    if (name == "FILE BASE") {
      if (value.empty()) Fail(line, "FILE BASE needs a path");
      settings_.fileBase = value;
      settings_.fileBaseOrigin = configName_ + " line " + std::to_string(line);
    } else if (name == "DUPLICATES") {
      std::string v = files::UpperAscii(value);
      if (v != "HASH" && v != "NONE")
        Fail(line, "bad value \"" + Shown(value) + "\" for DUPLICATES (hash or none)");
      settings_.hashDuplicates = v == "HASH";
      duplicatesLine_ = line;
    } else if (name == "DESCRIPTION FILES") {
      TakeDescriptionFiles(line, value);
    } else if (name == "TEST ARCHIVES") {
      std::string v = files::UpperAscii(value);
      if (v != "Y" && v != "N")
        Fail(line, "bad value \"" + Shown(value) + "\" for TEST ARCHIVES (Y or N)");
      settings_.testArchives = v == "Y";
    } else if (name == "LOCK WAIT") {
      uint64_t seconds = 0;
      if (!ReadAmount(value, false, &seconds) || seconds > kMaxLockWait)
        Fail(line, "bad value \"" + Shown(value) + "\" for LOCK WAIT (seconds, 0 to " +
                       std::to_string(kMaxLockWait) + ")");
      settings_.lockWait = static_cast<int>(seconds);
    } else if (name == "SCAN LIMIT") {
      if (!ReadAmount(value, true, &settings_.scanLimit) || settings_.scanLimit == 0)
        Fail(line, "bad value \"" + Shown(value) + "\" for SCAN LIMIT (bytes, with K, M or G)");
    } else if (name == "PUBLISHED MODE") {
      TakePublishedMode(line, value);
    } else if (name == "CLAIM DIRECTORY") {
      if (value.empty() || value[0] != '/')
        Fail(line, "CLAIM DIRECTORY needs an absolute host path");
      settings_.claimDirectory = value;
    } else if (name == "CONVERT TO ZIP") {
      std::string v = files::UpperAscii(value);
      if (v != "Y" && v != "N")
        Fail(line, "bad value \"" + Shown(value) + "\" for CONVERT TO ZIP (Y or N)");
      settings_.convertToZip = v == "Y";
    } else if (name == "UPLOAD TYPES") {
      TakeUploadTypes(line, value);
    } else {
      Fail(line, "unknown setting \"" + Shown(name) + "\"");
    }
    seen_[name] = line;
  }

  Settings Finish() const {
    if (settings_.hashDuplicates && settings_.fileBase.empty())
      Fail(duplicatesLine_, "DUPLICATES = hash needs a FILE BASE");
    return settings_;
  }

 private:
  void TakeDescriptionFiles(int line, const std::string& value) {
    std::vector<std::string> names;
    for (const std::string& w : tools::SplitWords(files::UpperAscii(value))) {
      if (std::find(kKnownDescriptions.begin(), kKnownDescriptions.end(), w) ==
          kKnownDescriptions.end())
        Fail(line, "bad value \"" + Shown(w) + "\" for DESCRIPTION FILES (FILE_ID.DIZ, DESC.SDI)");
      if (std::find(names.begin(), names.end(), w) != names.end())
        Fail(line, "DESCRIPTION FILES names " + w + " twice");
      names.push_back(w);
    }
    if (names.empty()) Fail(line, "DESCRIPTION FILES needs at least one name");
    settings_.descriptionFiles = names;
  }

  // Octal permission bits that no one but the run's user can write through, without set-id bits:
  // a published upload is never a file others can change.
  void TakePublishedMode(int line, const std::string& value) {
    bool octal = !value.empty() && value.size() <= 4 &&
                 value.find_first_not_of("01234567") == std::string::npos;
    uint32_t mode = octal ? static_cast<uint32_t>(std::stoul(value, nullptr, 8)) : 0;
    if (!octal || (mode & 07022) != 0)
      Fail(line, "bad value \"" + Shown(value) +
                     "\" for PUBLISHED MODE (octal permission bits, no write bits for group or "
                     "others and no set-id bits, such as 0644)");
    settings_.publishedMode = mode;
  }

  void TakeUploadTypes(int line, const std::string& value) {
    const std::vector<std::string>& known = archives::KnownUploadTypes();
    std::string knownList;
    for (const std::string& k : known) knownList += (knownList.empty() ? "" : ", ") + k;
    std::vector<std::string> types;
    for (const std::string& w : tools::SplitWords(files::UpperAscii(value))) {
      std::string type = w.rfind("*.", 0) == 0 ? w.substr(2) : w;
      if (std::find(known.begin(), known.end(), type) == known.end())
        Fail(line, "bad value \"" + Shown(w) + "\" for UPLOAD TYPES (" + knownList + ")");
      if (std::find(types.begin(), types.end(), type) != types.end())
        Fail(line, "UPLOAD TYPES names " + type + " twice");
      types.push_back(type);
    }
    if (types.empty()) Fail(line, "UPLOAD TYPES needs at least one type");
    settings_.uploadTypes = types;
  }

  std::string configName_;
  Settings settings_;
  std::map<std::string, int> seen_;
  int duplicatesLine_ = 0;
};

}  // namespace

std::string ChooseDescription(const std::vector<std::string>& table, const Settings& settings) {
  for (const std::string& wanted : settings.descriptionFiles)
    for (const std::string& name : table)
      if (files::EqualsIgnoringCase(files::TrimRight(name), wanted)) return wanted;
  return "";
}

Settings ReadSettings(const std::vector<std::string>& lines, int firstLine,
                      const std::string& configName) {
  SectionReader reader(configName);
  bool inSection = false;
  for (size_t i = 0; i < lines.size(); ++i) {
    int number = firstLine + static_cast<int>(i);
    std::string text = Trim(lines[i]);
    // A NUL ends what a DOS editor would show of a line.
    text = Trim(text.substr(0, text.find('\0')));
    if (!text.empty() && text.front() == '[') {
      // A section header: a name in brackets, its case and the blanks around it not counted.
      std::string name = text.size() >= 2 && text.back() == ']'
                             ? Trim(text.substr(1, text.size() - 2))
                             : std::string();
      if (name.empty() || name.find_first_of("[]") != std::string::npos)
        reader.Fail(number, "not a section header: \"" + Shown(text) + "\" (write [brimet])");
      inSection = files::UpperAscii(name) == kSectionName;
      continue;
    }
    if (!inSection || text.empty() || text.front() == ';') continue;
    reader.Take(number, text);
  }
  return reader.Finish();
}

}  // namespace brimet::run
