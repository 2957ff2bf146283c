// PKZIP.EXE [-options] ZIPFILE -z < COMMENT
#include <unistd.h>

#include <string>
#include <vector>

#include "files/host.h"
#include "programs/pkzip/comment.h"

// Hands the words after the program's name and standard input to RunComment, whose result becomes
// the exit code.
int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  return brimet::programs::RunComment(brimet::files::RealHost(), args, STDIN_FILENO);
}
