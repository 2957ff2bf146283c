#include "run/catalogue.h"

#include <algorithm>
#include <climits>

namespace brimet::run {
namespace {

std::string TrimLeft(const std::string& text) {
  size_t start = text.find_first_not_of(' ');
  return start == std::string::npos ? "" : text.substr(start);
}

// The value of the leading number of a date part: blanks, then digits.
int PartValue(const std::string& part) {
  int value = 0;
  size_t i = part.find_first_not_of(' ');
  for (; i != std::string::npos && i < part.size() && part[i] >= '0' && part[i] <= '9'; ++i)
    value = std::min(value * 10 + (part[i] - '0'), 9999);
  return value;
}

std::string WithLeadingZero(const std::string& part) {
  if (PartValue(part) < 10 && (part.empty() || part[0] != '0')) return "0" + TrimLeft(part);
  return part;
}

bool BaseNameBefore(const files::DirRecord& a, const files::DirRecord& b) {
  const std::string baseA = a.BaseName(), baseB = b.BaseName();
  return std::lexicographical_compare(
      baseA.begin(), baseA.end(), baseB.begin(), baseB.end(),
      [](char x, char y) { return static_cast<unsigned char>(x) < static_cast<unsigned char>(y); });
}

}  // namespace

ArchiveCatalogue BuildCatalogue(const std::string& pattern, files::FileServices& services) {
  ArchiveCatalogue catalogue;
  // One listing: the records of the matching files, none when nothing matches.
  int32_t total = 0;
  std::vector<files::DirRecord> records;
  services.ReadDirInfo(pattern, total, records);
  // The run counts its archives in 16 bits.
  if (records.size() > static_cast<size_t>(INT16_MAX)) records.resize(INT16_MAX);
  // Two names that differ only in case on the host share a base name; keep directory order.
  std::stable_sort(records.begin(), records.end(), BaseNameBefore);
  for (const files::DirRecord& record : records) catalogue.push_back(EntryOf(record));
  return catalogue;
}

CatalogueEntry EntryOf(const files::DirRecord& record) {
  CatalogueEntry entry;
  std::string ext = files::TrimRight(record.Extension());
  entry.name = files::TrimRight(record.BaseName()) + (ext.empty() ? "" : "." + ext);
  entry.name.resize(12, ' ');
  entry.size = record.FileSize();
  entry.date = NormaliseDate(record.Date());
  entry.year = record.year;
  return entry;
}

std::string NormaliseDate(const std::string& date) {
  std::vector<std::string> parts = SplitAtDelimiters(date, "-");
  parts.resize(std::max<size_t>(parts.size(), 3));
  std::string result = WithLeadingZero(parts[0]) + "-" + WithLeadingZero(parts[1]) + "-" + parts[2];
  result.resize(8, ' ');
  return result;
}

int16_t CountDelimiters(const std::string& text, const std::string& delimiters) {
  int count = 0;
  for (char d : delimiters) count += static_cast<int>(std::count(text.begin(), text.end(), d));
  return static_cast<int16_t>(std::min(count, INT16_MAX));
}

std::vector<std::string> SplitAtDelimiters(const std::string& text, const std::string& delimiters) {
  std::vector<std::string> parts;
  size_t start = 0;
  for (size_t i = 0; i < text.size(); ++i) {
    if (delimiters.find(text[i]) == std::string::npos) continue;
    parts.push_back(text.substr(start, i - start));
    start = i + 1;
  }
  parts.push_back(text.substr(start));
  return parts;
}

}  // namespace brimet::run
