#!/usr/bin/env python3
"""Gives a TrueType font new family, full, unique and PostScript names,
glyphs untouched, so that a copy embedded in a program cannot be confused with
the same family installed on the system.

usage: rename_family.py IN.ttf OUT.ttf FAMILY POSTSCRIPT_NAME
"""
import struct
import sys

source, target, family, postscript = sys.argv[1:5]
data = open(source, "rb").read()
sfnt_version, num_tables = struct.unpack(">IH", data[:6])
tables = {}
for i in range(num_tables):
    tag, checksum, offset, length = struct.unpack(">4sIII", data[12 + 16 * i:28 + 16 * i])
    tables[tag] = data[offset:offset + length]

# name: format 0 records; the strings of ids 1, 3, 4, 6, 16 replaced.
fmt, count, string_offset = struct.unpack(">HHH", tables[b"name"][:6])
assert fmt == 0, "name table format 1 is not handled"
replacement = {1: family, 3: family, 4: family, 6: postscript, 16: family}
records, strings = [], b""
for i in range(count):
    platform, encoding, language, name_id, length, offset = struct.unpack(
        ">6H", tables[b"name"][6 + 12 * i:18 + 12 * i])
    raw = tables[b"name"][string_offset + offset:string_offset + offset + length]
    if name_id in replacement:
        # Windows and Unicode platforms store UTF-16BE; Macintosh Roman is ASCII here.
        codec = "latin-1" if platform == 1 else "utf-16-be"
        raw = replacement[name_id].encode(codec)
    records.append((platform, encoding, language, name_id, len(raw), len(strings)))
    strings += raw
name = struct.pack(">HHH", 0, count, 6 + 12 * count)
name += b"".join(struct.pack(">6H", *r) for r in records) + strings
tables[b"name"] = name


def checksum(blob):
    blob += b"\0" * (-len(blob) % 4)
    return sum(struct.unpack(f">{len(blob) // 4}I", blob)) & 0xFFFFFFFF


# head.checkSumAdjustment is zeroed for the sums, then set for the whole file.
head = bytearray(tables[b"head"])
head[8:12] = b"\0\0\0\0"
tables[b"head"] = bytes(head)

tags = sorted(tables)
search_range = 16 * (1 << (num_tables.bit_length() - 1))
entry_selector = num_tables.bit_length() - 1
header = struct.pack(">IHHHH", sfnt_version, num_tables, search_range, entry_selector,
                     16 * num_tables - search_range)
offset = 12 + 16 * num_tables
directory, body, head_offset = b"", b"", None
for tag in tags:
    blob = tables[tag]
    if tag == b"head":
        head_offset = offset + len(body)
    directory += struct.pack(">4sIII", tag, checksum(blob), offset + len(body), len(blob))
    body += blob + b"\0" * (-len(blob) % 4)
font = bytearray(header + directory + body)
adjustment = (0xB1B0AFBA - checksum(bytes(font))) & 0xFFFFFFFF
font[head_offset + 8:head_offset + 12] = struct.pack(">I", adjustment)
open(target, "wb").write(font)
