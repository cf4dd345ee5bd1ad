#!/usr/bin/python3
"""Keeps only the named code points of the outlined Material Icons font (the
WOFF of npm's @fontsource/material-icons-outlined), under new family, full,
unique and PostScript names, and writes it as an OpenType (CFF) font Qt loads
without a decompressor at every start.

Needs fontTools (Debian: python3-fonttools).

usage: subset_outlined.py IN.woff OUT.otf FAMILY POSTSCRIPT_NAME CODEPOINT...
       (code points in hexadecimal, e.g. e156)
"""
import sys

from fontTools import subset
from fontTools.ttLib import TTFont

source, target, family, postscript = sys.argv[1:5]
codepoints = [int(c, 16) for c in sys.argv[5:]]

font = TTFont(source)
options = subset.Options()
# The screens ask for code points, never for ligatures: no layout tables.
options.layout_features = []
options.name_IDs = [0, 1, 2, 3, 4, 5, 6]
options.notdef_outline = True
subsetter = subset.Subsetter(options)
subsetter.populate(unicodes=codepoints)
subsetter.subset(font)

missing = [hex(c) for c in codepoints if c not in font.getBestCmap()]
if missing:
    sys.exit("not in the font: " + " ".join(missing))

names = font["name"]
for record in list(names.names):
    if record.nameID in (1, 3, 4, 16):
        record.string = family
    elif record.nameID == 6:
        record.string = postscript
cff = font["CFF "].cff
cff.fontNames = [postscript]
font.flavor = None
font.save(target)
