// Hand-made ZIP archives of stored entries, for the shapes no archiver writes: names that
// climb out of a directory, a local entry the central directory does not list, two central
// records that share one entry's data, values escaped to zip64 extra fields, data descriptors of
// each length.
#pragma once

#include <zlib.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace brimet::testing {

class ZipBuilder {
 public:
  /// How an entry's values are written, beyond the plain 32-bit fields.
  struct Shape {
    bool sizesInExtra = false;      // central sizes all ones, the values in its zip64 field
    bool offsetInExtra = false;     // central local-header offset all ones, likewise
    std::optional<uint32_t> disk;   // central disk number all ones, this one in the zip64 field
    size_t extraCut = 0;            // bytes cut off the central zip64 field's end (all: no field)
    bool localZip64 = false;        // local sizes all ones, both in a local zip64 field
    int descriptor = 0;             // 12, 16, 20 or 24: sizes after the data, in a descriptor
    uint32_t descriptorCrcXor = 0;  // changes the descriptor's CRC
    std::string afterDescriptor;    // bytes put after the descriptor
    std::string otherExtra;         // further extra-field bytes, in both headers
  };

  struct Entry {
    std::string name;
    std::string data;
    bool inCentral = true;  // false: only a local header holds it
    int sharesDataOf = -1;  // >= 0: its central record points at that entry's local header
    Shape shape;
  };

  ZipBuilder& Add(const std::string& name, const std::string& data) {
    return Add(name, data, Shape());
  }
  ZipBuilder& Add(const std::string& name, const std::string& data, const Shape& shape) {
    entries_.push_back({name, data, true, -1, shape});
    return *this;
  }
  /// The zip64 end record and its locator before the end record, whose values are all ones.
  ZipBuilder& Zip64End() {
    zip64End_ = true;
    return *this;
  }
  ZipBuilder& AddHidden(const std::string& name, const std::string& data) {
    entries_.push_back({name, data, false, -1, Shape()});
    return *this;
  }
  /// A second central record for entry `index`, under another name.
  ZipBuilder& AddAlias(const std::string& name, int index) {
    entries_.push_back({name, entries_[index].data, true, index, Shape()});
    return *this;
  }

  std::string Build() const {
    std::string out, central;
    std::vector<uint32_t> offsets;
    uint16_t count = 0;
    for (const Entry& e : entries_) {
      if (e.sharesDataOf >= 0) {
        offsets.push_back(offsets[e.sharesDataOf]);
        continue;
      }
      offsets.push_back(static_cast<uint32_t>(out.size()));
      Put32(out, 0x04034b50);
      Header(out, e, true);
      std::string extra;
      if (e.shape.localZip64) {
        Put16(extra, 1);
        Put16(extra, 16);
        Put64(extra, e.data.size());
        Put64(extra, e.data.size());
      }
      extra += e.shape.otherExtra;
      Put16(out, static_cast<uint32_t>(extra.size()));
      out += e.name + extra + e.data;
      out += Descriptor(e) + e.shape.afterDescriptor;
    }
    for (size_t i = 0; i < entries_.size(); ++i) {
      const Entry& e = entries_[i];
      if (!e.inCentral) continue;
      ++count;
      Put32(central, 0x02014b50);
      Put16(central, 20);  // made by
      Header(central, e, false);
      std::string extra = CentralZip64(e, offsets[i]) + e.shape.otherExtra;
      Put16(central, static_cast<uint32_t>(extra.size()));
      Put16(central, 0);                          // comment length
      Put16(central, e.shape.disk ? 0xFFFF : 0);  // disk
      Put16(central, 0);                          // internal attributes
      Put32(central, 0);                          // external attributes
      Put32(central, e.shape.offsetInExtra ? 0xFFFFFFFF : offsets[i]);
      central += e.name + extra;
    }
    uint32_t centralAt = static_cast<uint32_t>(out.size());
    out += central;
    if (zip64End_) {
      uint32_t recordAt = static_cast<uint32_t>(out.size());
      Put32(out, 0x06064b50);
      Put64(out, 44);  // the record's size after this field
      Put16(out, 45);  // made by
      Put16(out, 45);  // version needed
      Put32(out, 0);   // disk
      Put32(out, 0);   // disk of the central directory
      Put64(out, count);
      Put64(out, count);
      Put64(out, central.size());
      Put64(out, centralAt);
      Put32(out, 0x07064b50);
      Put32(out, 0);
      Put64(out, recordAt);
      Put32(out, 1);  // disks
    }
    Put32(out, 0x06054b50);
    Put16(out, 0);
    Put16(out, 0);
    Put16(out, zip64End_ ? 0xFFFF : count);
    Put16(out, zip64End_ ? 0xFFFF : count);
    Put32(out, zip64End_ ? 0xFFFFFFFF : static_cast<uint32_t>(central.size()));
    Put32(out, zip64End_ ? 0xFFFFFFFF : centralAt);
    Put16(out, 0);
    return out;
  }

 private:
  static void Put16(std::string& b, uint32_t v) {
    b += static_cast<char>(v & 0xFF);
    b += static_cast<char>((v >> 8) & 0xFF);
  }
  static void Put32(std::string& b, uint32_t v) {
    Put16(b, v & 0xFFFF);
    Put16(b, v >> 16);
  }
  static void Put64(std::string& b, uint64_t v) {
    Put32(b, static_cast<uint32_t>(v));
    Put32(b, static_cast<uint32_t>(v >> 32));
  }
  static uint32_t Crc(const Entry& e) {
    return static_cast<uint32_t>(
        crc32(0, reinterpret_cast<const Bytef*>(e.data.data()), static_cast<uInt>(e.data.size())));
  }
  // The fields a local header and a central record share, from "version needed" to "extra
  // length" (without it).
  static void Header(std::string& b, const Entry& e, bool local) {
    const Shape& s = e.shape;
    bool after = local && s.descriptor != 0;
    bool escaped = local ? s.localZip64 : s.sizesInExtra;
    uint32_t size = after ? 0 : escaped ? 0xFFFFFFFF : static_cast<uint32_t>(e.data.size());
    Put16(b, s.localZip64 || s.sizesInExtra ? 45 : 20);  // version needed
    Put16(b, s.descriptor != 0 ? 8 : 0);                 // flags
    Put16(b, 0);                                         // stored
    Put16(b, 0x7000);                                    // 14:00
    Put16(b, (13 << 9) | (1 << 5) | 5);                  // 5 January 1993
    Put32(b, after ? 0 : Crc(e));
    Put32(b, size);
    Put32(b, size);
    Put16(b, static_cast<uint32_t>(e.name.size()));
  }
  // The data descriptor after an entry's data, as long as its shape says.
  static std::string Descriptor(const Entry& e) {
    std::string d;
    int length = e.shape.descriptor;
    if (length == 0) return d;
    if (length == 16 || length == 24) Put32(d, 0x08074b50);
    Put32(d, Crc(e) ^ e.shape.descriptorCrcXor);
    for (int i = 0; i < 2; ++i) {
      if (length >= 20)
        Put64(d, e.data.size());
      else
        Put32(d, static_cast<uint32_t>(e.data.size()));
    }
    return d;
  }
  // The central record's zip64 field: the escaped values in their order, cut as the shape says.
  static std::string CentralZip64(const Entry& e, uint32_t offset) {
    const Shape& s = e.shape;
    std::string body;
    if (s.sizesInExtra) {
      Put64(body, e.data.size());
      Put64(body, e.data.size());
    }
    if (s.offsetInExtra) Put64(body, offset);
    if (s.disk) Put32(body, *s.disk);
    if (body.empty() || s.extraCut >= body.size()) return "";
    body.resize(body.size() - s.extraCut);
    std::string field;
    Put16(field, 1);
    Put16(field, static_cast<uint32_t>(body.size()));
    return field + body;
  }

  std::vector<Entry> entries_;
  bool zip64End_ = false;
};

}  // namespace brimet::testing
