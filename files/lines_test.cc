#include <gtest/gtest.h>

#include <random>

#include "files/services.h"
#include "testing/memory_host.h"

namespace brimet::files {
namespace {

class LinesTest : public ::testing::Test {
 protected:
  void Put(const std::string& contents) { host.AddFile("/t/desc.diz", contents); }
  // Every line ReadLine gives until its status is -1.
  std::vector<std::string> ReadAll() {
    std::vector<std::string> lines;
    for (int guard = 0; guard < 100000; ++guard) {
      int16_t status = 0;
      std::string line = services.ReadLine("\\T\\DESC.DIZ", status);
      if (status == -1) {
        EXPECT_EQ(line, "");
        break;
      }
      EXPECT_EQ(status, 0);
      lines.push_back(line);
    }
    EXPECT_EQ(host.OpenCount(), 0u);
    return lines;
  }
  int16_t Count(size_t bufferSize = 4096) {
    std::string buffer(bufferSize, ' ');
    return services.CountLines("\\T\\DESC.DIZ", buffer);
  }
  MemoryHostFs host;
  DosView view{host, nullptr};
  FileServices services{view};
};

TEST_F(LinesTest, LineEndsAndEndOfFileMarks) {
  const struct {
    std::string bytes;
    int16_t count;
    std::vector<std::string> lines;
  } cases[] = {
      {"A\r\nB\r\n", 2, {"A", "B", ""}},
      {"A\r\nB", 2, {"A", "B"}},
      {"A\r\nB\r\n\x1a", 3, {"A", "B", ""}},
      {"AB\r\nCD", 2, {"AB", "CD"}},
      {"AB\r\nCD\r\n", 2, {"AB", "CD", ""}},
      {"", 0, {}},
      {"A\nB\n", 2, {"A", "B", ""}},
      {"A\nB", 2, {"A", "B"}},
      {"A\rB\r", 2, {"A", "B", ""}},
      {"A\rB", 2, {"A", "B"}},  // the byte after a lone CR is kept
      {"A\r\rB", 3, {"A", "", "B"}},
      {"A\n\rB", 3, {"A", "", "B"}},
      {"A\r\n\nB", 3, {"A", "", "B"}},
      {"\r", 1, {"", ""}},
      {"\x1a", 1, {""}},
      {"\x1a\r\n", 1, {"\x1a", ""}},  // a ^Z in a line with a line end stays
      {"A\x1a"
       "B\r\nC\x1a"
       "D",
       2,
       {"A\x1a"
        "B",
        "C"}},
      {std::string("N\0L\r\n", 5), 1, {std::string("N\0L", 3), ""}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.bytes));
    Put(c.bytes);
    EXPECT_EQ(Count(), c.count);
    EXPECT_EQ(Count(256), c.count);
    EXPECT_EQ(ReadAll(), c.lines);
  }
}

// Line ends on either side of the 4,096-byte piece boundary, and lines longer than a piece.
TEST_F(LinesTest, PieceBoundariesAndLongLines) {
  for (const std::string end : {"\r\n", "\r", "\n"}) {
    for (size_t length : {4093u, 4094u, 4095u, 4096u, 4097u, 8191u, 10000u}) {
      SCOPED_TRACE(::testing::PrintToString(end) + " after " + std::to_string(length));
      std::string first(length, 'x');
      Put(first + end + "second" + end + "third");
      EXPECT_EQ(Count(), 3);
      EXPECT_EQ(Count(256), 3);
      EXPECT_EQ(ReadAll(), (std::vector<std::string>{first, "second", "third"}));
    }
  }
}

TEST_F(LinesTest, ReadsInPiecesOf4096Bytes) {
  std::string text;
  for (int i = 0; i < 3000; ++i) text += "line " + std::to_string(i) + "\r\n";
  Put(text);
  host.recording = true;
  std::vector<std::string> lines = ReadAll();
  ASSERT_EQ(lines.size(), 3001u);
  EXPECT_EQ(lines[2999], "line 2999");
  size_t reads = 0;
  for (const std::string& call : host.calls()) {
    if (call.rfind("Read ", 0) != 0) continue;
    ++reads;
    EXPECT_LE(std::stoul(call.substr(call.rfind(' ') + 1)), 4096u) << call;
  }
  EXPECT_LE(reads, text.size() / 4096 + 2);
}

// Whatever the bytes, ReadLine gives the lines CountLines counts, plus the empty line that
// follows a last line end.
TEST_F(LinesTest, CountLinesAgreesWithReadLine) {
  std::mt19937 random(1234);
  const char alphabet[] = {'a', '\r', '\n', '\x1a', 'b'};
  for (int round = 0; round < 200; ++round) {
    size_t length = random() % (round < 150 ? 40 : 9000);
    std::string bytes;
    for (size_t i = 0; i < length; ++i) bytes += alphabet[random() % 5];
    SCOPED_TRACE(::testing::PrintToString(bytes.substr(0, 60)));
    Put(bytes);
    int16_t count = Count(256);
    bool endsInLineEnd = !bytes.empty() && (bytes.back() == '\r' || bytes.back() == '\n');
    std::vector<std::string> lines = ReadAll();
    EXPECT_EQ(lines.size(), static_cast<size_t>(count) + (endsInLineEnd ? 1 : 0));
    // Counted and read in one read: the lines are those of the bytes the count saw.
    std::string buffer(256, ' ');
    EXPECT_EQ(services.CountLinesAndStart("\\T\\DESC.DIZ", buffer), count);
    Put("written since\r\n");
    EXPECT_EQ(ReadAll(), lines);
  }
}

TEST_F(LinesTest, StoppingEarlyAndFailures) {
  int16_t status = 7;
  EXPECT_EQ(services.ReadLine("", status), "");
  EXPECT_EQ(status, -1);
  Put("one\r\ntwo\r\n");
  services.serviceError = 99;  // ReadLine leaves it alone
  EXPECT_EQ(services.ReadLine("\\T\\DESC.DIZ", status), "one");
  EXPECT_EQ(services.ReadLine("\\T\\ANYTHING.ELSE", status), "two");  // the name is not looked at
  EXPECT_EQ(services.ReadLine("", status), "");
  EXPECT_EQ(status, -1);
  EXPECT_EQ(host.OpenCount(), 0u);
  EXPECT_EQ(services.ReadLine("\\T\\DESC.DIZ", status), "one");  // starts over
  services.ReadLine("", status);
  EXPECT_EQ(services.ReadLine("\\T\\NONE.DIZ", status), "");
  EXPECT_EQ(status, -1);
  EXPECT_EQ(services.serviceError, 99);

  std::string small(255, ' ');
  EXPECT_EQ(services.CountLines("\\T\\DESC.DIZ", small), -1);
  EXPECT_EQ(services.serviceError, 83);
  std::string buffer(4096, ' ');
  EXPECT_EQ(services.CountLines("\\T\\NONE.DIZ", buffer), -1);
  EXPECT_EQ(services.serviceError, 53);
  EXPECT_EQ(services.CountLines("\\T", buffer), -1);
  EXPECT_EQ(services.serviceError, 75);
  host.FailNext("Read", EIO);
  EXPECT_EQ(services.CountLines("\\T\\DESC.DIZ", buffer), -1);
  EXPECT_EQ(services.serviceError, 57);
  host.FailNext("Read", EIO, 1);
  Put(std::string(5000, 'x') + "\r\ny");
  EXPECT_EQ(ReadAll(), std::vector<std::string>{});  // the failed read ends the file
  EXPECT_EQ(host.OpenCount(), 0u);
}

}  // namespace
}  // namespace brimet::files
