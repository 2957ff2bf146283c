/*
 * Opens archives by DOS name and walks their entry headers, stopping at names that match a
 * pattern. OpenArchive picks a family from the name's ending, adopts the file, checks the first
 * block and hands over to NextEntry unless the first entry already matches. NextEntry works from
 * the saved header and the file position, which must be that header's first byte, so after a
 * header is accepted the code seeks back to it. EntryName reads the same saved header, and
 * MatchName compares names through fixed 12-byte templates. A handle is the descriptor plus 1,
 * with 0 for none.
 */
#include "archives/reader/archive_reader.h"

#include <fcntl.h>

#include <algorithm>
#include <cerrno>

namespace brimet::archives {
namespace {

// DOS error numbers of the open and read functions.
constexpr ReaderStatus kFileNotFound = 2;
constexpr ReaderStatus kPathNotFound = 3;
constexpr ReaderStatus kTooManyOpenFiles = 4;
constexpr ReaderStatus kAccessDenied = 5;

ReaderStatus DosErrorOfResolve(int16_t serviceError) {
  switch (serviceError) {
    case 53:
    case 64:
      return kFileNotFound;
    case 76:
    case 77:
      return kPathNotFound;
    case 78:
      return kTooManyOpenFiles;
    default:
      return kAccessDenied;
  }
}

// On an all-blank or empty text find_last_not_of gives npos, and npos + 1 wraps to 0, so
// everything is erased.
std::string TrimTrailingBlanks(std::string text) {
  text.erase(text.find_last_not_of(' ') + 1);
  return text;
}

HeaderBlock BlankBlock() {
  HeaderBlock block;
  block.bytes.fill(' ');
  block.length = HeaderBlock::kSize;
  return block;
}

// The name's type from its last three characters, which need not follow a ".".
bool TypeOfName(const std::string& name, ArchiveType* type) {
  static const struct {
    const char* ending;
    ArchiveType type;
  } kEndings[] = {{"ARC", kArc}, {"LZH", kLzh}, {"PAK", kArc},
                  {"ZIP", kZip}, {"ZOO", kZoo}, {"ARJ", kArj}};
  if (name.size() < 3) return false;
  std::string last = name.substr(name.size() - 3);
  for (const auto& e : kEndings) {
    if (last == e.ending) {
      *type = e.type;
      return true;
    }
  }
  return false;
}

// Whether the last part of a DOS name (after its drive and directories) holds a ".".
bool LastPartHasDot(const std::string& name) {
  // In "C:\A.B\UPLOAD" the last separator is at 6, so the search starts at 7 and the directory's
  // dot does not count.
  size_t cut = name.find_last_of("\\/:");
  size_t start = cut == std::string::npos ? 0 : cut + 1;
  return name.find('.', start) != std::string::npos;
}

// A read of fewer bytes than the block holds is accepted as the header's bytes.
void AcceptShortRead(HeaderBlock& block, size_t count, ReaderStatus& status) {
  if (status == kEmptyRead && count != 0) {
    status = 0;
    block.length = count;
  }
}

// The name of the header just stored matches the pattern.
bool CurrentEntryMatches(const ArchiveReader& reader, const std::string& pattern) {
  std::string name(12, ' ');
  int16_t length = 0;
  EntryName(reader, name, length);
  if (length <= 0) return false;
  return MatchName(pattern, name.substr(0, std::min<size_t>(length, 12)));
}

}  // namespace

ArchiveReader::ArchiveReader(files::DosView& view) : view_(view) {}

ArchiveReader::~ArchiveReader() { CloseFile(); }

bool ArchiveReader::FileOpensForRead(const std::string& name) {
  int handle = 0;
  ReaderStatus status = 0;
  OpenArchiveFile(name, 0, 0, handle, status);
  if (status == 0) view_.host().Close(handle - 1);
  // Forgets the closed descriptor: the system may hand out the same number again, and AdoptFile
  // would then pair it with an old status.
  openedFd_ = -1;
  return status == 0;
}

void ArchiveReader::OpenArchiveFile(const std::string& name, int /*access*/, int /*sharing*/,
                                    int& handle, ReaderStatus& status) {
  handle = 0;
  status = 0;
  if (name.empty()) {
    status = kFileNotFound;
    return;
  }
  files::DosView::Resolved where = view_.Resolve(name);
  if (where.error != 0) {
    status = DosErrorOfResolve(where.error);
    return;
  }
  // Only regular files are seen by a name; a directory cannot be opened as a file.
  if (where.stat.kind == files::EntryKind::kDirectory) {
    status = kAccessDenied;
    return;
  }
  if (where.stat.kind != files::EntryKind::kRegular) {
    status = kFileNotFound;
    return;
  }
  // Non-blocking, so that a name swapped for a FIFO after the look cannot hang the open.
  int fd = -1;
  if (int err = view_.host().OpenAt(where.dirFd, where.at, O_RDONLY | O_NONBLOCK, 0, &fd)) {
    status = files::ErrnoToDosError(err);
    return;
  }
  files::HostStat st;
  // Looks again through the descriptor, since the name may have come to mean another file after
  // Resolve.
  if (view_.host().FileStat(fd, &st) != 0 || st.kind != files::EntryKind::kRegular) {
    view_.host().Close(fd);
    status = kFileNotFound;
    return;
  }
  // Adding 1 lets descriptor 0 have a valid handle, as 0 means none.
  handle = fd + 1;
  opened_ = st;
  openedFd_ = fd;
}

void ArchiveReader::ReadBlock(int handle, HeaderBlock& block, size_t& count, ReaderStatus& status) {
  count = 0;
  status = 0;
  // A handle kept from a closed archive fails here, because CloseFile leaves fd_ at -1. Position 0
  // is refused since the offset would become 0 - 1, a huge unsigned number.
  if (handle == 0 || fd_ < 0 || handle != fd_ + 1 || position_ == 0) {
    status = kEmptyRead;
    return;
  }
  size_t got = 0;
  if (int err =
          window_.Read(uint64_t{position_} - 1, block.bytes.data(), HeaderBlock::kSize, &got)) {
    status = files::ErrnoToDosError(err);
    return;
  }
  count = got;
  position_ += static_cast<uint32_t>(got);
  if (got < HeaderBlock::kSize) status = kEmptyRead;
}

void ArchiveReader::SeekPosition(int /*handle*/, uint32_t position) { position_ = position; }

uint32_t ArchiveReader::CurrentPosition(int /*handle*/) const { return position_; }

void ArchiveReader::SaveState(int handle, ArchiveType type, const std::string& pattern,
                              const HeaderBlock& header) {
  state_.handle = handle;
  state_.type = type;
  state_.pattern = pattern.substr(0, 12);
  state_.pattern.resize(12, ' ');
  state_.header = header;
}

void ArchiveReader::AdoptFile(int handle) {
  CloseFile();
  fd_ = handle - 1;
  // A file just opened here is at its start, and its status was looked at then.
  window_.Attach(view_.host(), fd_, fd_ == openedFd_ ? &opened_ : nullptr);
  openedFd_ = -1;
}

void ArchiveReader::CloseFile() {
  if (fd_ < 0) return;
  view_.host().Close(fd_);
  fd_ = -1;
  openedFd_ = -1;
  window_.Detach();
}

void OpenArchive(ArchiveReader& reader, const std::string& name, const std::string& pattern,
                 ReaderStatus& status) {
  status = 0;
  std::string pattern12 = pattern.substr(0, 12);
  std::string upper = files::UpperAscii(name);
  if (!LastPartHasDot(upper)) {
    // The first of these that opens wins. If none does, the name goes on without an extension, and
    // a name such as "MYZIP" still gets its type from its last three letters.
    for (const char* ext : {".ZIP", ".LZH", ".ARC", ".PAK", ".ZOO", ".ARJ"}) {
      if (reader.FileOpensForRead(upper + ext)) {
        upper += ext;
        break;
      }
    }
  }
  ArchiveType type = kZip;
  if (!TypeOfName(upper, &type)) {
    status = kNotAHeader;
    return;
  }
  int handle = 0;
  reader.OpenArchiveFile(upper, 0, 2, handle, status);
  if (status != 0) return;
  reader.AdoptFile(handle);
  reader.StartFamily(type);

  uint32_t position = 1;
  reader.SeekPosition(handle, position);
  HeaderBlock block = BlankBlock();
  size_t count = 0;
  reader.ReadBlock(handle, block, count, status);
  // Saved ahead of the signature test, so the kept handle and type belong to the family just
  // started even when the open fails.
  reader.SaveState(handle, type, pattern12, block);
  if (!reader.family()->HasSignature(block)) {
    // This also replaces a -1 from a short read, so AcceptShortRead cannot turn a short file
    // without a signature into a success.
    status = kNotAHeader;
  } else if (type == kZoo) {
    // The first ZOO block is the archive's own header, so the first entry is read from the
    // position it gives.
    position = ZooFirstEntryPosition(block);
    reader.SeekPosition(handle, position);
    reader.ReadBlock(handle, block, count, status);
  }
  AcceptShortRead(block, count, status);
  bool matched = false;
  if (status == 0) {
    reader.SaveState(handle, type, pattern12, block);
    reader.SeekPosition(handle, position);
    matched = CurrentEntryMatches(reader, TrimTrailingBlanks(pattern12));
  }
  // NextEntry does nothing when the status is already non-zero; otherwise it searches on from the
  // first entry.
  if (status != 0 || !matched) NextEntry(reader, status);
  if (status != 0) CloseArchive(reader);
}

void CloseArchive(ArchiveReader& reader) { reader.CloseFile(); }

void EntryName(const ArchiveReader& reader, std::string& name, int16_t& length) {
  length = 0;
  if (reader.family() == nullptr) return;
  EntryNameField field = reader.family()->Name(reader.state().header);
  if (name.size() < 12) name.resize(12, ' ');
  // Replaces as many characters as it inserts, so the caller's blanks after a short name remain.
  name.replace(0, std::min<size_t>(field.text.size(), 12), field.text, 0, 12);
  length = field.length;
}

void NextEntry(ArchiveReader& reader, ReaderStatus& status) {
  ArchiveReader::State state = reader.SavedState();
  if (state.handle == 0) {
    status = kEmptyRead;
    return;
  }
  std::string pattern = TrimTrailingBlanks(state.pattern);
  ReaderStatus familyEnd = state.type == kZoo ? kEmptyRead : kNotAHeader;
  bool found = false;
  while (status == 0 && !found) {
    uint32_t position = reader.CurrentPosition(state.handle);
    std::optional<uint32_t> next = reader.family()->NextPosition(state.header, position);
    // Positions of a sound archive only grow; a sum that wraps or a size of 0 would loop.
    if (!next || (state.type != kZoo && *next <= position)) {
      status = familyEnd;
      break;
    }
    reader.SeekPosition(state.handle, *next);
    HeaderBlock block = BlankBlock();
    size_t count = 0;
    reader.ReadBlock(state.handle, block, count, status);
    AcceptShortRead(block, count, status);
    // May replace a DOS error as well: for ARC a failed read leaves only blanks, which fail the
    // marker test, so the walk ends with 9999.
    if (!reader.family()->PassesEndTest(block)) status = kNotAHeader;
    // Breaking before SaveState keeps the last header that passed, which EntryName goes on
    // reporting.
    if (status != 0) break;
    reader.SaveState(state.handle, state.type, state.pattern, block);
    reader.SeekPosition(state.handle, *next);
    state.header = block;
    found = CurrentEntryMatches(reader, pattern);
  }
}

}  // namespace brimet::archives

namespace brimet::archives {
namespace {

// One part (name or extension) of the 12-byte template, filled from text[*i] on.
void FillTemplatePart(const std::string& text, size_t* i, char* part, size_t width,
                      bool isNamePart) {
  auto skipPastDot = [&] {
    size_t dot = text.find('.', *i);
    *i = dot == std::string::npos ? text.size() : dot + 1;
  };
  for (size_t k = 0; k < width;) {
    if (*i >= text.size()) {
      std::fill(part + k, part + width, '\0');
      return;
    }
    char c = text[*i];
    if (c == '*') {
      std::fill(part + k, part + width, '*');
      skipPastDot();
      return;
    }
    if (c == '.') {
      // A leading "." stands for any name part, as in ".DIZ".
      std::fill(part + k, part + width, isNamePart && k == 0 ? '*' : '\0');
      ++*i;
      return;
    }
    part[k++] = c;
    ++*i;
    // A full part drops the text up to the dot: "LONGNAMEXX.TXT" fills 8 places, skips "XX." and
    // goes on at "TXT".
    if (k == width) skipPastDot();
  }
}

// Lays the name in places 0 to 7, the dot in 8 and the extension in 9 to 11, with NUL for places
// not used; "README" gets two NULs before the dot and three after it.
std::string MatchTemplate(const std::string& text) {
  std::string out(12, '\0');
  out[8] = '.';
  size_t i = 0;
  FillTemplatePart(text, &i, out.data(), 8, true);
  FillTemplatePart(text, &i, out.data() + 9, 3, false);
  return out;
}

}  // namespace

bool MatchName(const std::string& pattern, const std::string& name) {
  // "*.*" makes a template of stars around the dot, which every name matches.
  if (pattern == "*.*") return true;
  std::string p = MatchTemplate(pattern);
  std::string n = MatchTemplate(name);
  for (size_t k = 0; k < 12; ++k) {
    if (p[k] == '*') continue;
    // A "?" needs a character: in "FILE?.TXT" against "FILE.TXT" it meets NUL at place 4, falls to
    // the next test and fails.
    if (p[k] == '?' && n[k] != '\0') continue;
    if (p[k] != n[k]) return false;
  }
  return true;
}

}  // namespace brimet::archives
