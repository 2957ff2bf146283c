#include "programs/extractor_words/extractor_words.h"

#include <cstdlib>

#include "tools/exit_codes.h"

namespace brimet::programs {

bool IsOptionWord(const std::string& word) {
  if (word.size() < 2 || word[0] != '-') return false;
  for (size_t i = 1; i < word.size(); ++i)
    if (word[i] != 'e' && word[i] != 'E' && word[i] != '#') return false;
  return true;
}

int ParseExtractorArgs(files::DosView& view, const std::vector<std::string>& args,
                       ExtractorOptions* opt, std::string* why) {
  for (const std::string& word : args) {
    if (IsOptionWord(word)) {
      if (word.find('#') != std::string::npos) opt->quiet = true;
    } else if (word == ">" || files::EqualsIgnoringCase(word, "NUL")) {
      opt->quiet = true;
    } else if (opt->archive.empty()) {
      opt->archive = word;
    } else if (word.find_first_of(":\\/") != std::string::npos) {
      // Only a word with a drive or a path separator names the output directory, so that
      // nothing put in the current directory under an entry's name can turn a file spec into a
      // place to write. One that does not exist is a bad command line, never a reason to write
      // into the current directory instead.
      files::DosView::Resolved r = view.Resolve(word);
      if (files::HasWildcards(word) || r.error != 0 ||
          r.stat.kind != files::EntryKind::kDirectory) {
        *why = word + ": no such output directory";
        return tools::kBadOptions;
      }
      opt->outDir = r.hostPath;
    } else {
      opt->specs.push_back(word);
    }
  }
  if (opt->archive.empty()) {
    *why = "no archive named";
    return tools::kBadOptions;
  }
  if (opt->outDir.empty()) opt->outDir = ".";
  if (opt->specs.empty()) opt->specs.push_back("*.*");
  return tools::kArchiverOk;
}

bool SpecChoice::Takes(const std::string& storedName, std::string* as) {
  as->clear();
  for (size_t i = 0; i < specs_.size(); ++i) {
    if (!files::MatchStoredName(specs_[i], storedName)) continue;
    if (files::HasWildcards(specs_[i])) return true;
    if (!taken_[i]) {
      taken_[i] = true;
      *as = files::UpperAscii(specs_[i]);
      return true;
    }
  }
  return false;
}

uint64_t ExtractorOutputLimit() {
  constexpr uint64_t kDefaultLimit = uint64_t{4} << 30;
  const char* text = std::getenv("BRIMET_UNZIP_LIMIT");
  if (text == nullptr || *text == '\0') return kDefaultLimit;
  char* stop = nullptr;
  unsigned long long value = std::strtoull(text, &stop, 10);
  return *stop == '\0' ? value : kDefaultLimit;
}

int WriteFailureCode(int err) {
  int code = tools::ResourceCode(err);
  return code != 0 ? code : tools::kArchiverRefused;
}

int Worse(int a, int b) {
  auto rank = [](int c) {
    return tools::IsArchiverShortage(c)       ? 3
           : c == tools::kArchiverRefused     ? 2
           : c == tools::kArchiverDamagedData ? 1
                                              : 0;
  };
  return rank(b) > rank(a) ? b : a;
}

}  // namespace brimet::programs
