// The ZIP method decoders against the fixture archives (testdata/zip_methods, the bytes they
// must give in EXPECTED.tsv), whole and in awkward pieces; against large archives made by 7-Zip
// and zlib; against hand-made streams for each method's own codes and faults; and against
// damaged streams of every method.
#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>
#include <cstdlib>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "archives/zip_methods/zip_decoder.h"
#include "testing/temp_dir.h"
#include "testing/zip_entries.h"

namespace brimet::archives {
namespace {

using testing::Crc;
using testing::Expected;
using testing::FixtureDir;
using testing::Md5;
using testing::PackedEntry;
using testing::ReadZip;

constexpr uint16_t kDeflate64 = 9, kLzma = 14, kZstd = 93, kXz = 95;

struct Decoded {
  DecodeStatus status = DecodeStatus::kOk;
  std::string bytes;
};

/// How the compressed bytes reach the decoder and the output is taken from it.
struct Feeding {
  bool smallInput = false;   // 1 to 7 bytes a read
  bool smallOutput = false;  // 1 to 7 bytes a read
  bool failAtEnd = false;    // the reader gives -1 where the data ends
};
constexpr Feeding kAwkward{true, true};

/// Decodes `data` with the method's decoder to its end or its first failure; a stored entry
/// (method 0) is its data.
Decoded Decode(uint16_t method, uint16_t flags, uint64_t size, const std::string& data,
               Feeding feeding = {}) {
  Decoded result;
  if (method == 0) {
    result.bytes = data;
    return result;
  }
  size_t pos = 0, piece = 0;
  auto input = [&](uint8_t* buf, size_t n) -> long {
    size_t take = std::min(n, data.size() - pos);
    if (feeding.smallInput) take = std::min<size_t>(take, 1 + piece++ % 7);
    if (take == 0 && feeding.failAtEnd) return -1;
    std::copy_n(data.data() + pos, take, buf);
    pos += take;
    return static_cast<long>(take);
  };
  std::unique_ptr<Decoder> decoder = MakeDecoder({method, flags, size}, input);
  if (!decoder) {
    ADD_FAILURE() << "no decoder for method " << method;
    result.status = DecodeStatus::kDamaged;
    return result;
  }
  std::vector<uint8_t> out(64 * 1024);
  for (size_t i = 0;; ++i) {
    size_t want = feeding.smallOutput ? 1 + (i * 3) % 7 : out.size();
    size_t got = 0;
    result.status = decoder->Read(out.data(), want, &got);
    if (result.status != DecodeStatus::kOk || got == 0) break;
    if (got > want || result.bytes.size() + got > size) {
      ADD_FAILURE() << "the decoder gave more than it was asked for";
      break;
    }
    result.bytes.append(reinterpret_cast<char*>(out.data()), got);
  }
  return result;
}

class FixtureTest : public ::testing::TestWithParam<bool> {};

// Every entry named in EXPECTED.tsv gives its bytes, and every entry of every fixture its
// stored CRC-32 and size, in every method.
TEST_P(FixtureTest, EveryEntryGivesItsBytes) {
  Feeding feeding = GetParam() ? kAwkward : Feeding{};
  std::vector<Expected> rows = testing::ReadExpected();
  ASSERT_GT(rows.size(), 150u);
  std::map<std::string, std::map<std::string, Expected>> byArchive;
  for (const Expected& row : rows) byArchive[row.archive][row.entry] = row;
  size_t checked = 0;
  for (auto& [archive, expected] : byArchive) {
    std::vector<PackedEntry> entries = ReadZip(FixtureDir() + archive);
    ASSERT_FALSE(entries.empty()) << archive;
    for (const PackedEntry& entry : entries) {
      SCOPED_TRACE(archive + " " + entry.name + " method " + std::to_string(entry.method));
      Decoded decoded = Decode(entry.method, entry.flags, entry.size, entry.packed, feeding);
      ASSERT_EQ(decoded.status, DecodeStatus::kOk);
      EXPECT_EQ(decoded.bytes.size(), entry.size);
      EXPECT_EQ(Crc(decoded.bytes), entry.crc);
      auto row = expected.find(entry.shownName);
      if (row == expected.end()) continue;
      EXPECT_EQ(decoded.bytes.size(), row->second.size);
      EXPECT_EQ(Md5(decoded.bytes), row->second.md5);
      expected.erase(row);
      ++checked;
    }
    for (const auto& [name, row] : expected) ADD_FAILURE() << archive << ": no entry " << name;
  }
  EXPECT_EQ(checked, rows.size());
}

INSTANTIATE_TEST_SUITE_P(Pieces, FixtureTest, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& info) {
                           return info.param ? "Awkward" : "Whole";
                         });

/// Writes a stream bit by bit: fields least significant bit first, Huffman and Shannon-Fano
/// codes most significant bit first.
class BitWriter {
 public:
  void Bits(uint32_t value, unsigned n) {
    for (unsigned i = 0; i < n; ++i) Bit(i < 32 ? (value >> i) & 1 : 0);
  }
  void Code(uint32_t code, unsigned n) {
    for (unsigned i = n; i-- > 0;) Bit((code >> i) & 1);
  }
  /// A symbol of deflate's fixed literal/length code.
  void Fixed(unsigned symbol) {
    if (symbol < 144) return Code(0x30 + symbol, 8);
    if (symbol < 256) return Code(0x190 + symbol - 144, 9);
    if (symbol < 280) return Code(symbol - 256, 7);
    Code(0xC0 + symbol - 280, 8);
  }
  void AlignToByte() {
    while (used_ != 0) Bit(0);
  }
  std::string bytes() const { return bytes_; }

 private:
  void Bit(unsigned bit) {
    if (used_ == 0) bytes_.push_back(0);
    bytes_.back() = static_cast<char>(bytes_.back() | (bit << used_));
    used_ = (used_ + 1) % 8;
  }
  std::string bytes_;
  unsigned used_ = 0;
};

// A tree of 64 values all 6 bits long (value v has the code 63 - v), as Implode stores it.
void PutFlatTree(BitWriter& bits) {
  bits.Bits(3, 8);
  for (int i = 0; i < 4; ++i) bits.Bits(0xF5, 8);
}

// Implode, 4 KiB and two trees: a copy of 2 from 5 bytes back, before the start, reads zeros.
std::string ImplodeBeforeStart() {
  BitWriter bits;
  PutFlatTree(bits);
  PutFlatTree(bits);
  bits.Bits(0, 1);
  bits.Bits(4, 6);   // distance less one, low 6 bits
  bits.Code(63, 6);  // its high bits: 0
  bits.Code(63, 6);  // length 0 + 2
  bits.Bits(1, 1);
  bits.Bits('A', 8);
  return bits.bytes();
}

// Reduce, factor 1, no followers: DLE 01 04 is a copy of 4 from 5 back, then 'B'.
std::string ReduceBeforeStart() {
  BitWriter bits;
  bits.Bits(0, 6 * 256);
  for (uint32_t byte : {0x90u, 0x01u, 0x04u, uint32_t{'B'}}) bits.Bits(byte, 8);
  return bits.bytes();
}

TEST(MadeStreamTest, CopiesFromBeforeTheStartReadZeros) {
  for (Feeding feeding : {Feeding{}, kAwkward}) {
    Decoded implode = Decode(6, 0, 3, ImplodeBeforeStart(), feeding);
    EXPECT_EQ(implode.status, DecodeStatus::kOk);
    EXPECT_EQ(implode.bytes, std::string("\0\0A", 3));
    Decoded reduce = Decode(2, 0, 5, ReduceBeforeStart(), feeding);
    EXPECT_EQ(reduce.status, DecodeStatus::kOk);
    EXPECT_EQ(reduce.bytes, std::string("\0\0\0\0B", 5));
  }
}

TEST(MadeStreamTest, UnknownMethodHasNoDecoder) {
  auto none = [](uint8_t*, size_t) -> long { return 0; };
  EXPECT_EQ(MakeDecoder({7, 0, 1}, none), nullptr);
  EXPECT_EQ(MakeDecoder({0, 0, 1}, none), nullptr);
}

struct DamagedCase {
  const char* what;
  uint16_t method;
  uint16_t flags;
  uint64_t size;
  std::string packed;
};

std::string Bits(std::initializer_list<std::pair<uint32_t, unsigned>> fields) {
  BitWriter bits;
  for (auto [value, count] : fields) bits.Bits(value, count);
  return bits.bytes();
}

std::vector<DamagedCase> MadeDamage() {
  std::vector<DamagedCase> cases;
  cases.push_back({"shrink: a first code past the table", 1, 0, 10, Bits({{300, 9}})});
  cases.push_back({"shrink: a code past the next free one", 1, 0, 10, Bits({{'a', 9}, {258, 9}})});
  cases.push_back({"shrink: an unknown escape", 1, 0, 10, Bits({{'a', 9}, {256, 9}, {3, 9}})});
  cases.push_back({"shrink: codes wider than 13 bits", 1, 0, 10,
                   Bits({{256, 9},
                         {1, 9},
                         {256, 10},
                         {1, 10},
                         {256, 11},
                         {1, 11},
                         {256, 12},
                         {1, 12},
                         {256, 13},
                         {1, 13}})});
  cases.push_back({"shrink: no data", 1, 0, 10, ""});
  {
    BitWriter bits;  // 255 has 33 followers
    bits.Bits(33, 6);
    cases.push_back({"reduce: more than 32 followers", 2, 0, 10, bits.bytes()});
  }
  {
    BitWriter bits;  // 0 has three followers; an index of 3 names none
    bits.Bits(0, 6 * 255);
    bits.Bits(3, 6);
    bits.Bits(0x2222, 24);
    bits.Bits(0, 1);
    bits.Bits(3, 2);
    cases.push_back({"reduce: a follower index past the set", 3, 0, 10, bits.bytes()});
  }
  {
    BitWriter bits;  // 64 codes of 1 bit
    bits.Bits(3, 8);
    for (int i = 0; i < 4; ++i) bits.Bits(0xF0, 8);
    PutFlatTree(bits);
    cases.push_back({"implode: a tree that does not add up", 6, 0, 10, bits.bytes()});
  }
  {
    BitWriter bits;  // 64 codes of 7 bits: half the code space is unused
    bits.Bits(3, 8);
    for (int i = 0; i < 4; ++i) bits.Bits(0xF6, 8);
    PutFlatTree(bits);
    cases.push_back({"implode: a tree that leaves codes unused", 6, 0, 10, bits.bytes()});
  }
  {
    BitWriter bits;  // 48 values where 64 are due
    bits.Bits(2, 8);
    for (int i = 0; i < 3; ++i) bits.Bits(0xF5, 8);
    PutFlatTree(bits);
    cases.push_back({"implode: a tree of too few values", 6, 0, 10, bits.bytes()});
  }
  cases.push_back({"implode: trees cut short", 6, 6, 10, std::string("\x03\xF5", 2)});
  cases.push_back({"implode: a stream longer than its data", 6, 0, 4, ImplodeBeforeStart()});
  cases.push_back({"reduce: a stream longer than its data", 2, 0, 6, ReduceBeforeStart()});
  return cases;
}

TEST(DamagedStreamTest, MadeDamageIsDamaged) {
  for (const DamagedCase& c : MadeDamage()) {
    for (Feeding feeding : {Feeding{}, kAwkward}) {
      SCOPED_TRACE(c.what);
      EXPECT_EQ(Decode(c.method, c.flags, c.size, c.packed, feeding).status,
                DecodeStatus::kDamaged);
    }
  }
}

// A real entry of each method cut short, and cut to nothing, is damaged.
TEST(DamagedStreamTest, CutEntriesAreDamaged) {
  const std::pair<const char*, const char*> kEntries[] = {
      {"sharpcompress__Zip.shrink.zip", "TEST.EXE"},
      {"sharpcompress__Zip.reduce1.zip", "TEST.EXE"},
      {"sharpcompress__Zip.reduce4.zip", "TECT.TXT"},
      {"commons-compress__imploding-4Kdict-2trees.zip", "HEADER.TXT"},
      {"commons-compress__imploding-8Kdict-3trees.zip", "LICENSE.TXT"},
      {"hwzip-syn__implode_4K_3trees.zip", "BINARY.DAT"},
      {"hwzip-syn__implode_8K_2trees.zip", "HAMLET.TXT"},
  };
  for (const auto& item : kEntries) {
    const std::string archive = item.first;
    const std::string name = item.second;
    std::vector<PackedEntry> entries = ReadZip(FixtureDir() + archive);
    auto entry = std::find_if(entries.begin(), entries.end(),
                              [&](const PackedEntry& e) { return e.name == name; });
    ASSERT_NE(entry, entries.end()) << archive << " " << name;
    for (size_t keep : {entry->packed.size() / 2, entry->packed.size() * 9 / 10, size_t{0}}) {
      SCOPED_TRACE(archive + " " + name + " cut to " + std::to_string(keep));
      Decoded decoded =
          Decode(entry->method, entry->flags, entry->size, entry->packed.substr(0, keep), kAwkward);
      EXPECT_EQ(decoded.status, DecodeStatus::kDamaged);
    }
  }
}

TEST(DamagedStreamTest, ReaderFailureIsAReadError) {
  for (uint16_t method : {1, 2, 6}) {
    std::unique_ptr<Decoder> decoder =
        MakeDecoder({method, 0, 10}, [](uint8_t*, size_t) -> long { return -1; });
    uint8_t buffer[16];
    size_t got = 0;
    EXPECT_EQ(decoder->Read(buffer, sizeof buffer, &got), DecodeStatus::kReadError) << method;
  }
}

/// Checks one entry's decoding, whole and in small pieces, against its size, MD5 and CRC.
void CheckEntry(const PackedEntry& e, uint64_t size, const std::string& md5) {
  for (Feeding feeding : {Feeding{}, kAwkward}) {
    SCOPED_TRACE(feeding.smallInput ? "in pieces" : "whole");
    Decoded d = Decode(e.method, e.flags, e.size, e.packed, feeding);
    ASSERT_EQ(d.status, DecodeStatus::kOk);
    EXPECT_EQ(d.bytes.size(), size);
    EXPECT_EQ(Md5(d.bytes), md5);
    EXPECT_EQ(Crc(d.bytes), e.crc);
  }
}

TEST(ZipMethods, ClamAvDeflate64TestArchive) {
  std::vector<PackedEntry> entries = ReadZip("/usr/share/clamav-testfiles/clam.d64.zip");
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries[0].method, kDeflate64);
  CheckEntry(entries[0], 544, "aa15bcf478d165efd2065190eb473bcb");
}

/// Text with long-range repeats, so that a compressor uses far distances and long matches.
std::string LargeText(size_t size) {
  static const char* kWords[] = {"sysop", "upload", "file", "area", "board", "caller", "modem",
                                 "baud",  "node",   "door", "echo", "mail",  "zip",    "scan"};
  std::string text;
  uint32_t state = 12345;
  std::string paragraph;
  while (text.size() < size) {
    state = state * 1103515245 + 12345;
    if ((state >> 16) % 5 == 0 && paragraph.size() > 40000) {
      text += paragraph;  // a repeat from 40-64 KiB back, only Deflate64's window reaches it
      paragraph.clear();
    }
    paragraph += kWords[(state >> 8) % 14];
    paragraph += (state >> 20) % 9 == 0 ? "\r\n" : " ";
    if ((state >> 12) % 50 == 0) paragraph += std::string(300 + (state >> 3) % 5000, '-');
    text += paragraph.substr(paragraph.size() - std::min<size_t>(paragraph.size(), 7));
  }
  text.resize(size);
  return text;
}

TEST(ZipMethods, LargeDeflate64ArchiveMadeBySevenZip) {
  brimet::testing::TempDir dir;
  std::string text = LargeText(3 << 20);
  dir.Write("BIG.TXT", text);
  ASSERT_TRUE(dir.Shell("7z a -tzip -mm=Deflate64 -mx=9 big.zip BIG.TXT >/dev/null"))
      << "install p7zip-full";
  std::vector<PackedEntry> entries = ReadZip(dir.path() + "/big.zip");
  ASSERT_EQ(entries.size(), 1u);
  ASSERT_EQ(entries[0].method, kDeflate64);
  for (Feeding feeding : {Feeding{}, Feeding{true, false}}) {
    Decoded d = Decode(kDeflate64, entries[0].flags, entries[0].size, entries[0].packed, feeding);
    ASSERT_EQ(d.status, DecodeStatus::kOk);
    EXPECT_TRUE(d.bytes == text);
    EXPECT_EQ(Crc(d.bytes), entries[0].crc);
  }
}

/// Words in random order: no repeat reaches 258 bytes, the one length whose code Deflate64
/// gives another meaning, so zlib's deflate streams of it are Deflate64 streams too.
std::string RandomWords(size_t size) {
  static const char* kWords[] = {"file", "area", "board", "caller", "modem", "baud", "node"};
  std::string text;
  uint32_t state = 1;
  while (text.size() < size) {
    state = state * 1103515245 + 12345;
    text += kWords[(state >> 16) % 7];
    text += (state >> 8) % 11 == 0 ? "\r\n" : " ";
  }
  return text;
}

TEST(ZipMethods, Deflate64ReadsZlibDeflateStreamsWithoutLength258) {
  std::string text = RandomWords(300000);
  struct Setting {
    int level, strategy;
  };
  for (Setting setting :
       {Setting{0, Z_DEFAULT_STRATEGY}, Setting{1, Z_DEFAULT_STRATEGY}, Setting{6, Z_FIXED},
        Setting{9, Z_DEFAULT_STRATEGY}, Setting{9, Z_HUFFMAN_ONLY}}) {
    SCOPED_TRACE("level " + std::to_string(setting.level) + " strategy " +
                 std::to_string(setting.strategy));
    z_stream z{};
    ASSERT_EQ(deflateInit2(&z, setting.level, Z_DEFLATED, -15, 9, setting.strategy), Z_OK);
    std::string stream(deflateBound(&z, text.size()), '\0');
    z.next_in = reinterpret_cast<Bytef*>(text.data());
    z.avail_in = static_cast<uInt>(text.size());
    z.next_out = reinterpret_cast<Bytef*>(stream.data());
    z.avail_out = static_cast<uInt>(stream.size());
    ASSERT_EQ(deflate(&z, Z_FINISH), Z_STREAM_END);
    stream.resize(z.total_out);
    deflateEnd(&z);
    Decoded d = Decode(kDeflate64, 0, text.size(), stream, Feeding{true, false});
    ASSERT_EQ(d.status, DecodeStatus::kOk);
    EXPECT_TRUE(d.bytes == text);
  }
}

TEST(ZipMethods, Deflate64CodesForLongMatchesAndFarDistances) {
  // A stored block of 50,000 patterned bytes, then a fixed block: a match of length
  // 3 + 60,000 (code 285 with 16 extra bits) from 49,153 + 847 back (code 31, 14 extra bits),
  // then one of 1,000 from 32,769 + 5 back (code 30).
  std::string expected;
  for (int i = 0; i < 50000; ++i) expected.push_back(static_cast<char>(i * 7 % 251));
  BitWriter w;
  w.Bits(0, 1);
  w.Bits(0, 2);
  w.AlignToByte();
  w.Bits(50000, 16);
  w.Bits(50000 ^ 0xFFFF, 16);
  for (char c : expected) w.Bits(static_cast<uint8_t>(c), 8);
  w.Bits(1, 1);
  w.Bits(1, 2);
  w.Fixed(285);
  w.Bits(60000, 16);
  w.Code(31, 5);
  w.Bits(847, 14);
  for (int i = 0; i < 60003; ++i) expected.push_back(expected[expected.size() - 50000]);
  w.Fixed(285);
  w.Bits(997, 16);
  w.Code(30, 5);
  w.Bits(5, 14);
  for (int i = 0; i < 1000; ++i) expected.push_back(expected[expected.size() - 32774]);
  w.Fixed(256);
  for (Feeding feeding : {Feeding{}, kAwkward}) {
    Decoded d = Decode(kDeflate64, 0, expected.size(), w.bytes(), feeding);
    ASSERT_EQ(d.status, DecodeStatus::kOk);
    EXPECT_TRUE(d.bytes == expected);
  }
}

/// A dynamic block header with the given code-length code lengths (in the transmitted order)
/// followed by `rest`, written by `body`.
template <typename Body>
std::string DynamicBlock(unsigned hlit, unsigned hdist, std::vector<unsigned> codeLengthLengths,
                         Body body) {
  BitWriter w;
  w.Bits(1, 1);
  w.Bits(2, 2);
  w.Bits(hlit, 5);
  w.Bits(hdist, 5);
  w.Bits(static_cast<uint32_t>(codeLengthLengths.size() - 4), 4);
  for (unsigned len : codeLengthLengths) w.Bits(len, 3);
  body(w);
  return w.bytes();
}

TEST(ZipMethods, DamagedDeflate64Streams) {
  // A fixed block of the symbols and an end of block; each length code takes the distance
  // code given, with `extraBits` extra bits of `extra`.
  auto fixed = [](std::initializer_list<unsigned> symbols, unsigned distanceCode = 0,
                  unsigned extraBits = 0, unsigned extra = 0) {
    BitWriter w;
    w.Bits(1, 1);
    w.Bits(1, 2);
    for (unsigned s : symbols) {
      w.Fixed(s);
      if (s > 256) {
        w.Code(distanceCode, 5);
        w.Bits(extra, extraBits);
      }
    }
    w.Fixed(256);
    return w.bytes();
  };
  // The code-length code's lengths come in the order 16, 17, 18, 0, 8, ...
  struct Case {
    const char* name;
    std::string stream;
    uint64_t size;
  };
  std::vector<Case> cases = {
      {"distance before the start", fixed({'a', 257}, 1), 4},
      {"distance code past 32 K before the start", fixed({'a', 257}, 30, 14, 0), 4},
      {"literal/length code 286", fixed({'a', 286}), 2},
      {"literal/length code 287", fixed({287}), 1},
      {"block type 3", std::string(1, '\x07'), 1},
      {"stored length and its complement disagree", std::string("\x01\x05\x00\x05\x00", 5), 5},
      {"over-subscribed code-length code", DynamicBlock(0, 0, {1, 1, 1, 0}, [](BitWriter&) {}), 1},
      {"no length to repeat",
       DynamicBlock(0, 0, {1, 0, 0, 1},
                    [](BitWriter& w) {
                      w.Code(1, 1);  // 16 first
                      w.Bits(0, 2);
                    }),
       1},
      {"incomplete literal/length code",
       // Code-length code: 0 and 8 of one bit each; then 257 literal lengths: 'a' and 'b' of
       // length 8, end of block of length 8, all else 0 — three codes of 8 bits do not fill it.
       DynamicBlock(0, 0, {0, 0, 0, 1, 1},
                    [](BitWriter& w) {
                      for (unsigned s = 0; s < 258; ++s) {
                        w.Code(s == 'a' || s == 'b' || s == 256 ? 1 : 0, 1);
                      }
                    }),
       1},
      {"too many literal/length codes", DynamicBlock(30, 0, {1, 1}, [](BitWriter&) {}), 1},
      {"ends inside a block", fixed({'a', 'b'}).substr(0, 1), 2},
      {"ends before the last block",
       std::string("\x00\x01\x00\xfe\xff"
                   "a",
                   6),
       2},
      {"more bytes than declared", fixed({'a', 'b', 'c'}), 2},
      {"fewer bytes than declared", fixed({'a', 'b', 'c'}), 4},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    for (Feeding feeding : {Feeding{}, kAwkward}) {
      EXPECT_EQ(Decode(kDeflate64, 0, c.size, c.stream, feeding).status, DecodeStatus::kDamaged);
    }
  }
  // The same fixed block, well-formed, decodes: the cases above fail for their one fault.
  EXPECT_EQ(Decode(kDeflate64, 0, 3, fixed({'a', 'b', 'c'})).bytes, "abc");
  EXPECT_EQ(Decode(kDeflate64, 0, 4, fixed({'a', 257}, 0)).bytes, "aaaa");
}

/// The first entry of a fixture archive in the method.
PackedEntry FixtureEntry(const std::string& archive, uint16_t method) {
  for (PackedEntry& e : ReadZip(FixtureDir() + archive)) {
    if (e.method == method) return e;
  }
  ADD_FAILURE() << archive << " has no entry of method " << method;
  return {};
}

TEST(ZipMethods, DamagedStreamsOfEveryMethod) {
  struct Method {
    const char* archive;
    uint16_t method;
    size_t corruptAt;  // a byte whose change the decoder must notice
    uint8_t setBits;   // ... set to 1 where these bits are, the rest flipped
  };
  const Method methods[] = {
      {"sharpcompress__Zip.deflate64.zip", kDeflate64, 0, 6},  // block type 3
      {"sharpcompress__Zip.lzma.zip", kLzma, 9, 0},            // the range coder's first byte
      {"sharpcompress__WinZip27_XZ.zipx", kXz, 5000, 0},       // checked by the stream's CRC
      {"sharpcompress__WinZip27_ZSTD.zipx", kZstd, 0, 0},      // the frame's magic number
  };
  for (const Method& m : methods) {
    SCOPED_TRACE(m.archive);
    PackedEntry e = FixtureEntry(m.archive, m.method);
    ASSERT_FALSE(e.packed.empty());
    std::string corrupt = e.packed;
    uint8_t byte = static_cast<uint8_t>(corrupt[m.corruptAt]);
    corrupt[m.corruptAt] = static_cast<char>(m.setBits ? byte | m.setBits : byte ^ 0xFF);
    struct Case {
      const char* name;
      std::string data;
      uint64_t size;
    };
    const Case cases[] = {
        {"cut to half", e.packed.substr(0, e.packed.size() / 2), e.size},
        {"cut by its last byte", e.packed.substr(0, e.packed.size() - 1), e.size},
        {"a corrupt byte", corrupt, e.size},
        {"declared a byte short", e.packed, e.size - 1},
        {"declared a byte long", e.packed, e.size + 1},
        {"empty", "", e.size},
    };
    for (const Case& c : cases) {
      SCOPED_TRACE(c.name);
      for (Feeding feeding : {Feeding{}, kAwkward}) {
        EXPECT_EQ(Decode(m.method, e.flags, c.size, c.data, feeding).status,
                  DecodeStatus::kDamaged);
      }
    }
    Feeding failing;
    failing.failAtEnd = true;
    EXPECT_EQ(Decode(m.method, e.flags, e.size, e.packed.substr(0, 100), failing).status,
              DecodeStatus::kReadError);
  }
}

TEST(ZipMethods, DictionaryPastTheMemoryLimitIsNoMemory) {
  // LZMA: a 1 GiB dictionary for a 1 GiB entry.
  std::string lzma(
      "\x09\x14\x05\x00\x5d\x00\x00\x00\x40"
      "\x00\x00\x00\x00\x00",
      14);
  EXPECT_EQ(Decode(kLzma, 0, uint64_t{1} << 30, lzma).status, DecodeStatus::kNoMemory);
  // ... while the same header on a small entry takes only what the entry can use.
  EXPECT_EQ(Decode(kLzma, 0, 10, lzma).status, DecodeStatus::kDamaged);

  // Zstandard: one raw block of "x" in a frame whose window descriptor asks for 1 KiB, then for
  // 2 GiB.
  std::string zstd("\x28\xb5\x2f\xfd\x00\x00\x09\x00\x00x", 10);
  Decoded small = Decode(kZstd, 0, 1, zstd);
  EXPECT_EQ(small.status, DecodeStatus::kOk);
  EXPECT_EQ(small.bytes, "x");
  zstd[5] = static_cast<char>(21 << 3);
  EXPECT_EQ(Decode(kZstd, 0, 1, zstd).status, DecodeStatus::kNoMemory);

  // XZ: the fixture's first block header set to a 1 GiB dictionary, its CRC-32 made anew.
  PackedEntry e = FixtureEntry("sharpcompress__WinZip27_XZ.zipx", kXz);
  constexpr size_t kStreamHeader = 12;
  std::string xz = e.packed;
  size_t headerSize = (static_cast<uint8_t>(xz[kStreamHeader]) + 1) * 4;
  size_t filter = xz.find("\x21\x01", kStreamHeader);
  ASSERT_LT(filter, kStreamHeader + headerSize);
  xz[filter + 2] = 36;  // 2 << (36 / 2 + 11) = 1 GiB
  uint32_t crc = Crc(xz.substr(kStreamHeader, headerSize - 4));
  for (int i = 0; i < 4; ++i)
    xz[kStreamHeader + headerSize - 4 + i] = static_cast<char>(crc >> (8 * i));
  EXPECT_EQ(Decode(kXz, 0, e.size, xz).status, DecodeStatus::kNoMemory);
}

}  // namespace
}  // namespace brimet::archives
