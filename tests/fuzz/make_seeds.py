#!/usr/bin/env python3
"""Writes the hand-made seed inputs of the fuzz targets into corpus/.

Run from anywhere; existing seeds of the same name are replaced. Inputs that
once found a fault are added to corpus/<target>/ by hand (named after what
they show) and are never regenerated here.
"""
import os
import struct

here = os.path.dirname(os.path.abspath(__file__))
corpus = os.path.join(here, "corpus")
example = open(os.path.join(here, "..", "..", "examples", "calinput.cfg"), "rb").read()


def u4(v):
    return struct.pack("<I", v)


def u8(v):
    return struct.pack("<Q", v)


def prefixed(b):
    return u4(len(b)) + b


def entry(name, data, size=None):
    return prefixed(name) + u8(len(data) if size is None else size) + data


def write(target, name, data):
    folder = os.path.join(corpus, target)
    os.makedirs(folder, exist_ok=True)
    with open(os.path.join(folder, name), "wb") as f:
        f.write(data)


small = b"[config 0]\nprojectors = u 2\nwall_res = d 3840 1080.5\nname = s \"a\\\"b\\x01\"\n"
texts = {
    "example": example,
    "small": small,
    "crlf": small.replace(b"\n", b"\r\n"),
    "comments": b"# head\n\n[a 1]\n# before x\nx = u\n\n# tail\n",
    "untyped": b"[- 0]\ne = d -0 1e-300 1.7976931348623157e308\n",
    "repeated": b"[a 0]\nx = u 1\nx = u 2\n[a 0]\nx = u 3\n",
    "no_final_newline": b"[a 0]\ns = s \"\"",
    "bom": b"\xef\xbb\xbf[a 0]\nv = u 4294967295\n",
    "bad_sign": b"[a 0]\nv = u -1\n",
    "option_first": b"v = u 1\n[a 0]\n",
    "cr_comment": b"[a 0]\n# c\r\r\n",
}
for name, t in texts.items():
    write("chunkfile_text", name, t)

# Values.
write("wire_u4", "one", u4(1))
write("wire_u4", "short", b"\x01\x02")
write("wire_f4", "pi", struct.pack("<f", 3.14159))
write("wire_f4", "nan", b"\x00\x00\xc0\x7f")
write("wire_v2f", "pair", struct.pack("<ff", 1.0, -2.5))
write("wire_v2f", "short", struct.pack("<f", 1.0))
write("wire_v4f", "four", struct.pack("<ffff", 1, 2, 3, 4))
write("wire_v4f", "short", struct.pack("<fff", 1, 2, 3))
write("wire_string", "name", prefixed(b"calib_2026"))
write("wire_string", "empty", prefixed(b""))
write("wire_string", "nul_inside", prefixed(b"a\x00b"))
write("wire_string", "cut", u4(10) + b"abc")
write("wire_string", "over_limit", u4((16 << 20) + 1))

# Chunk blocks and files.
write("wire_block", "block", prefixed(small))
write("wire_block", "two_blocks", prefixed(b"[a 0]\n[b 1]\n"))
write("wire_block", "unparsable", prefixed(b"[a x]\n"))
write("wire_chunkfile", "example", prefixed(example))
write("wire_chunkfile", "empty", prefixed(b""))
write("wire_chunkfile", "cut", u4(100) + small[:20])
write("wire_namedchunkfile", "example", prefixed(b"calibration.cfg") + prefixed(example))
write("wire_namedchunkfile", "path_name", prefixed(b"../calinput.cfg") + prefixed(small))
write("wire_namedchunkfile", "empty_name", prefixed(b"") + prefixed(small))

# Files and directories (the sandbox holds existing, sub/ and link).
write("wire_file", "photo", entry(b"img_0001.jpg", b"\xff\xd8\xff\xe0jpeg"))
write("wire_file", "replace_existing", entry(b"existing", b"new\n"))
write("wire_file", "replace_link", entry(b"link", b"not outside\n"))
write("wire_file", "onto_folder", entry(b"sub", b"x"))
write("wire_file", "traversal", entry(b"../escape", b"x"))
write("wire_file", "cut", entry(b"part", b"abc", size=100))
write("wire_file", "empty_file", entry(b"empty", b""))
write("wire_directory", "result",
      u4(3) + entry(b"blend_1.pgm", b"P5 1 1 255\n\x80") + entry(b"calibration.cfg", small)
      + entry(b"photos.txt", b"1\n2\n"))
write("wire_directory", "empty", u4(0))
write("wire_directory", "second_bad",
      u4(2) + entry(b"ok.txt", b"fine") + entry(b"a/b", b"bad"))
write("wire_directory", "second_onto_folder",
      u4(2) + entry(b"ok.txt", b"fine") + entry(b"sub", b"bad"))
write("wire_directory", "cut_in_second",
      u4(2) + entry(b"ok.txt", b"fine") + entry(b"b.txt", b"ab", size=10))
write("wire_directory", "same_name_twice",
      u4(2) + entry(b"existing", b"one") + entry(b"existing", b"two"))
write("wire_directory", "too_many", u4(65537))

# Calibration listings: what the renderer sends after the list command.


def listing(names, end=True):
    return b"".join(prefixed(n) for n in names) + (prefixed(b"") if end else b"")


write("wire_listing", "empty", listing([]))
write("wire_listing", "three_names", listing([b"default", b"hall_a", b"2026_5_14_10_30_0"]))
write("wire_listing", "odd_bytes", listing([b"caf\xc3\xa9 \"q\" \\ \t\r\n", b"\xff\xfe\x01", b" "]))
write("wire_listing", "broken_off", listing([b"a", b"b"], end=False))
write("wire_listing", "cut_in_name", prefixed(b"a") + u4(10) + b"abc")
write("wire_listing", "bytes_after_the_end", listing([b"a"]) + prefixed(b"late"))
write("wire_listing", "name_over_byte_bound", prefixed(b"a") + u4((1 << 20) + 1) + b"abc")
