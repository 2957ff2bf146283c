#!/usr/bin/env bash
# The house style, checked: clang-format over every tracked .cc and .h, clang-tidy (the checks of
# .clang-tidy) and GCC's useless-cast warning over every source of the builds, and the version
# that the man page and the README name against the project's. Fails on the first kind of fault
# found, after listing all of that kind.
# Usage: scripts/check-style.sh   (JOBS=N runs N at once; the builds are build/ and build-san/)
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)
jobs=${JOBS:-$(nproc)}
clang_format=${CLANG_FORMAT:-clang-format-14}
clang_tidy=${CLANG_TIDY:-clang-tidy-14}

if git rev-parse --is-inside-work-tree >/dev/null 2>&1; then
  mapfile -t sources < <(git ls-files -- '*.cc' '*.h')
else
  mapfile -t sources < <(find archives files programs run screen testing tests tools bench \
    \( -name '*.cc' -o -name '*.h' \) 2>/dev/null | sort)
fi

echo "style: clang-format over ${#sources[@]} files"
printf '%s\0' "${sources[@]}" | xargs -0 -n 20 -P "$jobs" "$clang_format" --dry-run -Werror

# The version is set once, by the project in CMakeLists.txt; the texts that name it must agree.
version=$(sed -n 's/^project(brimet VERSION \([0-9.]*\) .*/\1/p' CMakeLists.txt)
grep -q "\"BRIMET v $version\"" brimet.1 || { echo "brimet.1 does not name v $version" >&2; exit 1; }
grep -q "^# BRIMET v $version\$" README.md || { echo "README.md does not name v $version" >&2; exit 1; }

# The layers: a product source includes only its own layer and the layers below it, and never
# the test support in testing/ (tests, fuzz targets and benchmarks may).
python3 - <<'PY'
import re, subprocess, sys
below = {  # folder: the folders its product sources may include, longest folder first
    "archives/zip_methods/": ["archives/zip_methods/", "files/"],
    "archives/zip/": ["archives/zip/", "files/"],
    "archives/": ["archives/", "files/"],
    "files/": ["files/"],
    "screen/": ["screen/", "files/"],
    "tools/": ["tools/", "screen/", "archives/", "files/"],
    "run/": ["run/", "tools/", "screen/", "archives/", "files/"],
    "programs/": ["programs/", "run/", "tools/", "screen/", "archives/", "files/"],
}
sources = subprocess.run(["git", "ls-files", "*.cc", "*.h"], capture_output=True, text=True,
                         check=True).stdout.split()
faults = []
for path in sources:
    if path.endswith(("_test.cc", "_fuzz.cc")):
        continue
    layer = next((f for f in below if path.startswith(f)), None)
    if layer is None:
        continue
    for n, line in enumerate(open(path, encoding="utf-8", errors="replace"), 1):
        m = re.match(r'#include "([^"]+)"', line)
        if m and "/" in m.group(1) and not m.group(1).startswith(tuple(below[layer])):
            faults.append("%s:%d: includes %s, outside the layers below %s" % (path, n, m.group(1), layer))
for f in faults:
    print(f, file=sys.stderr)
if faults:
    sys.exit("style: %d includes against the layers" % len(faults))
PY
echo "style: the layers hold"

# Every translation unit of the tree that a build compiles; the sanitizer build (clang, with the
# fuzz targets) where there is one, else the release build.
units() {  # units BUILD_DIR: the files of its compile_commands.json that lie in the tree
  python3 -c 'import json, sys
for e in json.load(open(sys.argv[1] + "/compile_commands.json")):
    if e["file"].startswith(sys.argv[2] + "/") and "/build" not in e["file"][len(sys.argv[2]):]:
        print(e["file"])' "$1" "$root" | sort -u
}
tidy_build=build-san
[ -f "$tidy_build/compile_commands.json" ] || tidy_build=build
[ -f "$tidy_build/compile_commands.json" ] || { echo "style: build first (make build)" >&2; exit 1; }
mapfile -t tus < <(units "$tidy_build")
echo "style: clang-tidy over ${#tus[@]} files ($tidy_build)"
log=$(mktemp -d)
trap 'rm -rf "$log"' EXIT
# One clang-tidy per file, its output kept apart and shown only when it found something.
printf '%s\0' "${tus[@]}" | xargs -0 -P "$jobs" -I{} sh -c \
  '"$1" -p "$2" --quiet "$3" >"$4/$(echo "$3" | tr / _).log" 2>&1 || echo "$3" >>"$4/failed"' \
  _ "$clang_tidy" "$tidy_build" {} "$log"
if [ -s "$log/failed" ]; then
  for f in $(sort "$log/failed"); do grep -v "warnings\? generated\.$" "$log/$(echo "$f" | tr / _).log"; done
  echo "style: clang-tidy found faults in $(wc -l <"$log/failed") files" >&2
  exit 1
fi

# Useless casts (a static_cast<int> of an int): GCC's -Wuseless-cast, a syntax-only pass over the
# release build's commands.
if [ -f build/compile_commands.json ] &&
   grep -qs 'CMAKE_CXX_COMPILER_ID "GNU"' build/CMakeFiles/*/CMakeCXXCompiler.cmake; then
  echo "style: g++ -Wuseless-cast"
  python3 - "$root" "$jobs" <<'PY'
import concurrent.futures, json, shlex, subprocess, sys
root, jobs = sys.argv[1], int(sys.argv[2])
def check(e):
    args = shlex.split(e["command"])
    if "-o" in args:
        i = args.index("-o")
        del args[i:i + 2]
    args = [a for a in args if a != "-c"] + ["-fsyntax-only", "-Wuseless-cast", "-Werror"]
    r = subprocess.run(args, cwd=e["directory"], capture_output=True, text=True)
    return r.returncode, r.stderr
entries = [e for e in json.load(open("build/compile_commands.json"))
           if e["file"].startswith(root + "/") and "/build" not in e["file"][len(root):]]
with concurrent.futures.ThreadPoolExecutor(jobs) as pool:
    failed = [err for rc, err in pool.map(check, entries) if rc != 0]
for err in failed:
    sys.stderr.write(err)
if failed:
    sys.exit("style: useless casts in %d files" % len(failed))
PY
fi
echo "style: clean"
