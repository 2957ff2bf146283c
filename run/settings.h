// The settings after the 18 configuration lines: a "[brimet]" section of NAME = value lines that
// switch on what a board asks for beyond the classic run (the file base, duplicates by content,
// other description files, a test of every archive).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace brimet::run {

/// The name of the description file inside an archive and in the current directory.
inline constexpr const char* kDescriptionFileName = "FILE_ID.DIZ";

/// The settings of the "[brimet]" section; their defaults leave the run as it always was.
struct Settings {
  std::string fileBase;        // DOS name of the SQLite file base; empty: none
  std::string fileBaseOrigin;  // "board.cfg line 21": where it was named
  bool hashDuplicates = false;
  /// The description files in order of preference, as their names stand in an archive's root.
  std::vector<std::string> descriptionFiles = {kDescriptionFileName};
  bool testArchives = false;
  /// Seconds a run tries for the board's lock before it ends with "Another run holds this board".
  int lockWait = 50;
  /// The most bytes an upload may take unpacked in the temporary directory to be scanned.
  uint64_t scanLimit = uint64_t{2} << 30;

  // Where uploads are taken and how they are published.
  uint32_t publishedMode = 0644;  // a published upload's permission bits
  std::string claimDirectory;     // host path of the private directory; empty: found at start

  /// The extensions of the uploads the run takes, upper case, in the order given.
  std::vector<std::string> uploadTypes = {"ZIP"};
  /// An accepted upload of another type is repacked into a ZIP of its base name and published
  /// as that ZIP.
  bool convertToZip = false;
};

/// A line of the section that names no known setting or gives a bad value. Thrown by
/// ReadSettings and caught in main(), which prints the message on stderr and exits 1 (a usage
/// error) with nothing drawn.
struct SettingsError {
  std::string message;  // "brimet: board.cfg line 21: unknown setting \"FOO\""
};

/// Reads the section from the lines after line 18. `lines[0]` is line `firstLine` of the file
/// named `configName`; whatever stands before a "[brimet]" line is ignored, and so is a section
/// of any other name. A header's name is read with its case folded and the blanks around it
/// trimmed ("[ Brimet ]"); a line that starts with "[" and is no header is an error.
/// Throws SettingsError.
Settings ReadSettings(const std::vector<std::string>& lines, int firstLine,
                      const std::string& configName);

/// The description file the archive's entry table offers first in the order of preference:
/// a name at the archive's root in any case, returned as the settings spell it; empty when it
/// holds none of them.
std::string ChooseDescription(const std::vector<std::string>& table, const Settings& settings);

}  // namespace brimet::run
