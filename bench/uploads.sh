# Sourced by the benchmarks: make_uploads SRC MASTER COUNT makes COUNT small uploads UPnnn.ZIP in
# MASTER, each a FILE_ID.DIZ and two small files, built under SRC with Info-ZIP zip.
make_uploads() {
  local src=$1 master=$2 count=$3 i d
  echo "making $count archives..."
  for i in $(seq -w 1 "$count"); do
    d="$src/$i"
    mkdir -p "$d"
    printf 'Upload number %s\r\nA small test archive\r\n' "$i" > "$d/FILE_ID.DIZ"
    printf 'readme of %s\r\n' "$i" > "$d/README.TXT"
    head -c 600 /dev/urandom | base64 > "$d/DATA.TXT"
    (cd "$d" && zip -q -X "$master/UP$i.ZIP" FILE_ID.DIZ README.TXT DATA.TXT)
  done
}

# make_three_zip DIR makes DIR/THREE.ZIP, the upload the start benchmarks extract: a
# FILE_ID.DIZ, 20,000 random bytes as GAME.EXE and a README.TXT, built in DIR/three.
make_three_zip() {
  local dir=$1
  mkdir "$dir/three"
  printf 'A small game.\r\n' > "$dir/three/FILE_ID.DIZ"
  head -c 20000 /dev/urandom > "$dir/three/GAME.EXE"
  printf 'read me\r\n' > "$dir/three/README.TXT"
  (cd "$dir/three" && zip -q -X ../THREE.ZIP FILE_ID.DIZ GAME.EXE README.TXT)
}
