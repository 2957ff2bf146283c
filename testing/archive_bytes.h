// Archive test support: the listing as the reader gives it, and byte builders for archives that
// no archiver here writes (ZOO) or that are damaged. The scratch directory is testing/temp_dir.h.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "archives/reader/entry_listing.h"

namespace brimet::archives::testing {

/// What CountEntries and ReadEntryNames give for an archive: the status and the table.
struct Listing {
  ReaderStatus status = 0;
  int32_t count = 0;
  EntryTable table;
};

/// A status no reader gives: the run's one walk (ListEntries) listed otherwise than the
/// two walks did, which every test of a listing then sees.
constexpr ReaderStatus kOneWalkDiffers = -2;

inline Listing ListWith(ArchiveReader& reader, const std::string& name) {
  Listing out;
  CountEntries(reader, name, out.count, out.status);
  if (out.status == 0) ReadEntryNames(reader, name, out.table, out.count, out.status);
  EntryTable once;
  ReaderStatus onceStatus = 0;
  ListEntries(reader, name, once, onceStatus);
  if (onceStatus != out.status || once != out.table) out.status = kOneWalkDiffers;
  return out;
}

/// Table elements of 12 characters, from shorter names.
inline EntryTable Padded(std::initializer_list<std::string> names) {
  EntryTable out;
  for (std::string n : names) {
    n.resize(12, ' ');
    out.push_back(n);
  }
  return out;
}

// Little-endian field writers.
inline std::string Le16(uint32_t v) {
  return {static_cast<char>(v & 0xFF), static_cast<char>((v >> 8) & 0xFF)};
}
inline std::string Le32(uint32_t v) { return Le16(v & 0xFFFF) + Le16(v >> 16); }
inline std::string Zeros(size_t n) { return std::string(n, '\0'); }

struct ZipEntry {
  ZipEntry(std::string n, std::string d, uint16_t f = 0, std::optional<uint32_t> local = {},
           int desc = 0)
      : name(std::move(n)),
        data(std::move(d)),
        flags(f),
        localPackedSize(local),
        descriptor(desc) {}
  std::string name;
  std::string data;
  uint16_t flags = 0;
  std::optional<uint32_t> localPackedSize;  // what the local header says, when not the truth
  int descriptor = 0;  // bytes of the data descriptor after the data: 0, 12, or 16 with "PK" 7 8
};

/// A stored ZIP archive: local headers and data, then (unless left out) the central directory
/// and its end record.
inline std::string ZipBytes(const std::vector<ZipEntry>& entries, bool withCentral = true) {
  std::string out, central;
  for (const ZipEntry& e : entries) {
    uint32_t offset = static_cast<uint32_t>(out.size());
    uint32_t size = static_cast<uint32_t>(e.data.size());
    out += "PK\x03\x04" + Le16(10) + Le16(e.flags) + Le16(0) + Le32(0) + Le32(0) +
           Le32(e.localPackedSize.value_or(size)) + Le32(size) + Le16(e.name.size()) + Le16(0) +
           e.name + e.data;
    if (e.descriptor == 16) out += "PK\x07\x08";
    if (e.descriptor != 0) out += Le32(0) + Le32(size) + Le32(size);
    central += "PK\x01\x02" + Le16(20) + Le16(10) + Le16(e.flags) + Le16(0) + Le32(0) + Le32(0) +
               Le32(size) + Le32(size) + Le16(e.name.size()) + Le16(0) + Le16(0) + Le16(0) +
               Le16(0) + Le32(0) + Le32(offset) + e.name;
  }
  if (!withCentral) return out;
  uint32_t dirOffset = static_cast<uint32_t>(out.size());
  out += central;
  out += "PK\x05\x06" + Le16(0) + Le16(0) + Le16(entries.size()) + Le16(entries.size()) +
         Le32(central.size()) + Le32(dirOffset) + Le16(0);
  return out;
}

/// One ARC entry: the 13-byte name field as given (padded with NULs), method and data.
inline std::string ArcEntry(std::string nameField, uint8_t method, const std::string& data) {
  nameField.resize(13, '\0');
  std::string out = "\x1A" + std::string(1, static_cast<char>(method)) + nameField +
                    Le32(data.size()) + Le16(0) + Le16(0) + Le16(0);
  if (method != 1) out += Le32(data.size());
  return out + data;
}

/// One LZH level-0 entry, stored.
inline std::string LzhEntry(const std::string& name, const std::string& data) {
  std::string body = "-lh0-" + Le32(data.size()) + Le32(data.size()) + Le32(0) +
                     std::string("\x20\x00", 2) + static_cast<char>(name.size()) + name + Le16(0);
  return std::string(1, static_cast<char>(body.size())) + '\0' + body + data;
}

struct ZooEntry {
  ZooEntry(std::string n, bool d = false) : name(std::move(n)), deleted(d) {}
  std::string name;
  bool deleted = false;
};

/// A ZOO archive: the archive header, entries 56 bytes apart chained in order, and the chain's
/// closing entry with next offset 0. `lastNext` replaces the last entry's next offset.
inline std::string ZooBytes(const std::vector<ZooEntry>& entries,
                            std::optional<uint32_t> lastNext = std::nullopt) {
  const uint32_t kFirst = 34, kStep = 56;
  std::string out = std::string("ZOO 2.10 Archive.\x1A", 18) + Zeros(2) + "\xDC\xA7\xC4\xFD" +
                    Le32(kFirst) + Le32(0u - kFirst) + std::string("\x02\x00", 2);
  for (size_t i = 0; i <= entries.size(); ++i) {
    bool closing = i == entries.size();
    uint32_t next = closing ? 0 : kFirst + kStep * static_cast<uint32_t>(i + 1);
    if (i + 1 == entries.size() && lastNext) next = *lastNext;
    std::string name = closing ? "" : entries[i].name;
    name.resize(13, '\0');
    std::string e = "\xDC\xA7\xC4\xFD" + std::string("\x02\x00", 2) + Le32(next) + Le32(0) +
                    Zeros(14) + "\x02\x01" +
                    static_cast<char>(!closing && entries[i].deleted ? 1 : 0) + Zeros(1) + Le32(0) +
                    Le16(0) + name;
    e.resize(kStep, '\0');
    out += e;
  }
  return out;
}

struct ArjEntry {
  ArjEntry(std::string n, uint8_t t, std::string d)
      : name(std::move(n)), fileType(t), data(std::move(d)) {}
  std::string name;
  uint8_t fileType = 0;
  std::string data;
};

/// An ARJ archive with first headers of `firstSize` bytes (30 early, 46 today): the main
/// header, the entries, and the closing header of size 0.
inline std::string ArjBytes(const std::vector<ArjEntry>& entries, uint8_t firstSize = 46) {
  auto header = [&](const std::string& name, uint8_t type, uint32_t packed) {
    std::string basic = std::string(1, static_cast<char>(firstSize)) + "\x0B\x01\x02" + Zeros(1) +
                        Zeros(1) + static_cast<char>(type) + Zeros(1) + Le32(0x5B2A74D3) +
                        Le32(packed) + Le32(packed);
    basic.resize(firstSize, '\0');
    basic += name + '\0' + '\0';
    return "\x60\xEA" + Le16(basic.size()) + basic + Le32(0) + Le16(0);
  };
  // The main header's date field lies where a file header's packed size does.
  std::string out = header("ARCHIVE.ARJ", 2, 0x5B2A74D3);
  for (const ArjEntry& e : entries) out += header(e.name, e.fileType, e.data.size()) + e.data;
  return out + "\x60\xEA" + Le16(0);
}

}  // namespace brimet::archives::testing
