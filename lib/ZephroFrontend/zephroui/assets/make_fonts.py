#!/usr/bin/env python3
"""Copies a Debian font file into the assets folder under the family name the UI asks for.

The UI's style names the family "Chiaro"; the layout library takes a face's family from the
file, so the copy's name table is rewritten (family, full name, typographic family). Usage:
    make_fonts.py SOURCE DESTINATION FAMILY STYLE
"""
import sys

from fontTools.ttLib import TTFont


def main():
    source, destination, family, style = sys.argv[1:5]
    font = TTFont(source)
    names = font["name"]
    for record in list(names.names):
        if record.nameID in (1, 16):
            record.string = family
        elif record.nameID in (2, 17):
            record.string = style
        elif record.nameID == 4:
            record.string = family + " " + style
        elif record.nameID == 6:
            record.string = family + "-" + style
    if "CFF " in font:
        cff = font["CFF "].cff
        cff.fontNames = [family + "-" + style]
        top = cff.topDictIndex[0]
        top.FamilyName = family
        top.FullName = family + " " + style
    font.save(destination)


if __name__ == "__main__":
    main()
