#!/usr/bin/env python3
"""Writes zip_METHOD/ beside this script from the fixture archives (archives/testdata/zip_methods/): each entry's compressed bytes behind
the fuzz targets' two leading bytes (a large declared size, the entry's flag bit 1; once whole,
once read in pieces)."""
import os
import zipfile

METHODS = {9: "deflate64", 14: "lzma", 93: "zstd", 95: "xz"}
here = os.path.dirname(os.path.abspath(__file__))
fixtures = os.path.join(here, "..", "..", "archives", "testdata", "zip_methods")
for name in sorted(os.listdir(fixtures)):
    if not name.endswith((".zip", ".zipx")):
        continue
    with zipfile.ZipFile(os.path.join(fixtures, name)) as z, open(os.path.join(fixtures, name), "rb") as f:
        for i, info in enumerate(z.infolist()):
            method = METHODS.get(info.compress_type)
            if method is None:
                continue
            f.seek(info.header_offset + 26)
            lengths = f.read(4)
            skip = 30 + int.from_bytes(lengths[:2], "little") + int.from_bytes(lengths[2:], "little")
            f.seek(info.header_offset + skip)
            data = f.read(info.compress_size)
            for pieces in (0, 8):  # bit 3: the input in pieces
                mode = 1 | (info.flag_bits & 2) | pieces
                out = os.path.join(here, "zip_" + method, f"{name}.{i}.{mode}")
                with open(out, "wb") as seed:
                    seed.write(bytes([mode, 0]) + data)
