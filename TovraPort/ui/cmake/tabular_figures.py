#!/usr/bin/env python3
"""Derives from a font a face whose default figures are its tabular ones.

Counts that change while the window watches them ("1 processes", "12 processes") must not move
the text after them, and Qt 6.4 cannot ask a face for its "tnum" feature. The face keeps its
outlines and metrics; only the character map changes, so each character the font's "tnum" feature
replaces now shows its tabular glyph by default. The result is a family of its own (FAMILY), beside
the font it was cut from.
usage: tabular_figures.py --family FAMILY INPUT.ttf OUTPUT.ttf
"""
import os
import sys

from fontTools.ttLib import TTFont, TTLibError

FAMILY, SUBFAMILY, FULL_NAME, POSTSCRIPT_NAME, TYPOGRAPHIC_FAMILY, TYPOGRAPHIC_SUBFAMILY = 1, 2, 4, 6, 16, 17
SINGLE, EXTENSION = 1, 7


def tabular_substitutions(font):
    """The glyph replacements of the default script's "tnum" lookups, from default glyph to tabular glyph."""
    if "GSUB" not in font:
        raise ValueError("no GSUB table")
    table = font["GSUB"].table
    indices = set()
    for record in table.FeatureList.FeatureRecord:
        if record.FeatureTag == "tnum":
            indices.update(record.Feature.LookupListIndex)
    mapping = {}
    for index in sorted(indices):
        lookup = table.LookupList.Lookup[index]
        for subtable in lookup.SubTable:
            if lookup.LookupType == EXTENSION:
                if subtable.ExtensionLookupType != SINGLE:
                    continue
                subtable = subtable.ExtSubTable
            elif lookup.LookupType != SINGLE:
                continue
            for source, target in subtable.mapping.items():
                mapping.setdefault(source, target)
    if not mapping:
        raise ValueError("no tabular figures (no single substitutions under the tnum feature)")
    return mapping


def derive(font, family):
    mapping = tabular_substitutions(font)
    changed = 0
    for subtable in font["cmap"].tables:
        if not subtable.isUnicode():
            continue
        for code, glyph in list(subtable.cmap.items()):
            if glyph in mapping:
                subtable.cmap[code] = mapping[glyph]
                changed += 1
    if changed == 0:
        raise ValueError("the tabular glyphs replace no mapped character")
    digits = [font.getBestCmap().get(ord(d)) for d in "0123456789"]
    advances = {font["hmtx"][glyph][0] for glyph in digits if glyph}
    if len(advances) != 1:
        raise ValueError(f"the digits still have {len(advances)} advances")

    name = font["name"]
    style = name.getDebugName(TYPOGRAPHIC_SUBFAMILY) or name.getDebugName(SUBFAMILY) or "Regular"
    for record in list(name.names):
        if record.nameID in (FAMILY, FULL_NAME, POSTSCRIPT_NAME, TYPOGRAPHIC_FAMILY, TYPOGRAPHIC_SUBFAMILY):
            name.removeNames(nameID=record.nameID)
    name.setName(family, FAMILY, 3, 1, 0x409)
    name.setName(family, TYPOGRAPHIC_FAMILY, 3, 1, 0x409)
    name.setName(style, TYPOGRAPHIC_SUBFAMILY, 3, 1, 0x409)
    name.setName(f"{family} {style}", FULL_NAME, 3, 1, 0x409)
    name.setName(f"{family.replace(' ', '')}-{style.replace(' ', '')}", POSTSCRIPT_NAME, 3, 1, 0x409)


def main():
    args = sys.argv[1:]
    if len(args) != 4 or args[0] != "--family":
        print(__doc__.strip().splitlines()[-1], file=sys.stderr)
        return 64
    family, source, target = args[1], args[2], args[3]
    try:
        font = TTFont(source)
        derive(font, family)
        tmp = target + ".tmp"
        font.save(tmp)
    except (OSError, TTLibError, ValueError, KeyError, AttributeError) as error:
        print(f"tabular_figures.py: {source}: {error}", file=sys.stderr)
        return 65
    os.replace(tmp, target)
    return 0


if __name__ == "__main__":
    sys.exit(main())
