#!/usr/bin/env python3
"""Unpacks a WOFF 1.0 file into the TrueType/OpenType file it wraps.

Qt's font database wants plain sfnt files; the npm packages of some fonts ship WOFF only. Static
instances cut from a variable font name each weight as a family of its own ("Stack Sans Notch
SemiBold"); with --family the legacy and typographic family names become FAMILY and the weight word
moves to the typographic subfamily, so the views can ask for one family at several weights.
usage: woff_to_ttf.py [--family FAMILY] INPUT.woff OUTPUT.ttf
"""
import os
import struct
import sys
import zlib


def unpack(data: bytes, family=None) -> bytes:
    if len(data) < 44 or data[:4] != b"wOFF":
        raise ValueError("not a WOFF 1.0 file")
    flavor, _length, num_tables = struct.unpack(">IIH", data[4:14])
    if num_tables == 0 or num_tables > 1024:
        raise ValueError("bad table count")
    entries = []
    for i in range(num_tables):
        offset = 44 + 20 * i
        tag, off, comp_len, orig_len, table_sum = struct.unpack(">4sIIII", data[offset:offset + 20])
        if off + comp_len > len(data):
            raise ValueError("table outside the file")
        raw = data[off:off + comp_len]
        table = raw if comp_len == orig_len else zlib.decompress(raw)
        if len(table) != orig_len:
            raise ValueError("table size mismatch")
        if tag == b"name" and family:
            table = renamed(table, family)
            table_sum = checksum(table)
        entries.append((tag, table_sum, table))

    entries.sort(key=lambda e: e[0])
    search_range = 1
    selector = 0
    while search_range * 2 <= num_tables:
        search_range *= 2
        selector += 1
    search_range *= 16
    out = bytearray(struct.pack(">IHHHH", flavor, num_tables, search_range, selector,
                                num_tables * 16 - search_range))
    offset = 12 + 16 * num_tables
    directory = bytearray()
    body = bytearray()
    for tag, table_sum, table in entries:
        directory += struct.pack(">4sIII", tag, table_sum, offset + len(body), len(table))
        body += table
        body += b"\0" * (-len(table) % 4)
    return bytes(out + directory + body)


FAMILY, SUBFAMILY, TYPOGRAPHIC_FAMILY, TYPOGRAPHIC_SUBFAMILY = 1, 2, 16, 17


def renamed(name_table: bytes, family: str) -> bytes:
    """The name table with the family names set to family (Windows Unicode records only)."""
    _fmt, count, string_offset = struct.unpack(">HHH", name_table[:6])
    records = []
    for i in range(count):
        platform, encoding, language, name_id, length, offset = struct.unpack(
            ">HHHHHH", name_table[6 + 12 * i:18 + 12 * i])
        value = name_table[string_offset + offset:string_offset + offset + length]
        records.append([platform, encoding, language, name_id, value])
    windows = [r for r in records if r[0] == 3 and r[1] == 1]
    old_family = next((r[4].decode("utf-16-be") for r in windows if r[3] == FAMILY), family)
    weight = old_family[len(family):].strip() if old_family.startswith(family) else ""
    weight = weight or next((r[4].decode("utf-16-be") for r in windows if r[3] == SUBFAMILY), "Regular")
    languages = sorted({r[2] for r in windows}) or [0x409]
    records = [r for r in records
               if not (r[0] == 3 and r[1] == 1 and r[3] in (FAMILY, TYPOGRAPHIC_FAMILY, TYPOGRAPHIC_SUBFAMILY))]
    for language in languages:
        records.append([3, 1, language, FAMILY, family.encode("utf-16-be")])
        records.append([3, 1, language, TYPOGRAPHIC_FAMILY, family.encode("utf-16-be")])
        records.append([3, 1, language, TYPOGRAPHIC_SUBFAMILY, weight.encode("utf-16-be")])
    records.sort(key=lambda r: (r[0], r[1], r[2], r[3]))
    header = bytearray(struct.pack(">HHH", 0, len(records), 6 + 12 * len(records)))
    strings = bytearray()
    for platform, encoding, language, name_id, value in records:
        header += struct.pack(">HHHHHH", platform, encoding, language, name_id, len(value), len(strings))
        strings += value
    return bytes(header + strings)


def checksum(table: bytes) -> int:
    padded = table + b"\0" * (-len(table) % 4)
    return sum(struct.unpack(f">{len(padded) // 4}I", padded)) & 0xFFFFFFFF


def main() -> int:
    args = sys.argv[1:]
    family = None
    if len(args) == 4 and args[0] == "--family":
        family, args = args[1], args[2:]
    if len(args) != 2:
        print(__doc__.strip().splitlines()[-1], file=sys.stderr)
        return 64
    with open(args[0], "rb") as f:
        data = f.read()
    try:
        font = unpack(data, family)
    except (ValueError, zlib.error, struct.error) as e:
        print(f"woff_to_ttf.py: {args[0]}: {e}", file=sys.stderr)
        return 65
    tmp = args[1] + ".tmp"
    with open(tmp, "wb") as f:
        f.write(font)
    os.replace(tmp, args[1])
    return 0


if __name__ == "__main__":
    sys.exit(main())
