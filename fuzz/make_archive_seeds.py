#!/usr/bin/env python3
"""Writes the seeds of the archive fuzz target into a folder:

    fuzz/make_archive_seeds.py OUTDIR [CACHES.gpx WAYPOINTS.gpx]

Each seed is a small zip archive written header by header, so that a seed
can say of a member what a zip tool would not: a size it does not hold, the
flag of an encrypted member, a name in CP437 without the UTF-8 flag, a Unix
mode of a device. The members are two small documents made up here; the two
GPX files named (the project's sample pocket query) make one more seed, a
download of both. Every seed is written eight times, with 0 to 7 bytes of
archive comment, since the target takes what it does with an input from its
size.
"""

import bz2
import os
import struct
import sys
import zlib

DOS_TIME = (12 << 11) | (30 << 5)  # 12:30:00
DOS_DATE = ((2023 - 1980) << 9) | (11 << 5) | 14  # 2023-11-14

CACHES = b"""<?xml version="1.0" encoding="UTF-8"?>
<gpx version="1.0" creator="seed" xmlns="http://www.topografix.com/GPX/1/0">
  <wpt lat="47.371767" lon="8.542883">
    <name>GC1A2B3</name>
    <desc>Fish &amp; Chips by Anna, Traditional Cache (1.5/2)</desc>
    <urlname>Fish &amp; Chips</urlname>
    <sym>Geocache</sym>
    <type>Geocache|Traditional Cache</type>
    <groundspeak:cache available="True" xmlns:groundspeak="http://www.groundspeak.com/cache/1/0/1">
      <groundspeak:name>Fish &amp; Chips</groundspeak:name>
      <groundspeak:type>Traditional Cache</groundspeak:type>
      <groundspeak:container>Micro</groundspeak:container>
      <groundspeak:difficulty>1.5</groundspeak:difficulty>
      <groundspeak:terrain>2</groundspeak:terrain>
    </groundspeak:cache>
  </wpt>
  <wpt lat="47.3" lon="8.5"><name>GC1A2B4</name><sym>Geocache Found</sym></wpt>
</gpx>
"""

WAYPOINTS = b"""<?xml version="1.0" encoding="UTF-8"?>
<gpx version="1.0" creator="seed" xmlns="http://www.topografix.com/GPX/1/0">
  <wpt lat="47.372" lon="8.543"><name>PK1A2B3</name><desc>Parking Area</desc>
    <sym>Parking Area</sym><type>Waypoint|Parking Area</type></wpt>
</gpx>
"""


class Member:
    """One member as the seed writes it. `declared` overrides the
    uncompressed size both headers give, `packed` the compressed size the
    local header gives beside a data descriptor, `mode` the Unix mode
    (kind and permissions) of its central header; `flags` are added to the general
    purpose flags (bit 0: encrypted, bit 3: sizes in a data descriptor,
    bit 11: the name is UTF-8)."""

    def __init__(self, name, data=b"", method=8, flags=0, declared=None,
                 directory=False, bad_crc=False, packed=None, mode=None):
        self.name = name if isinstance(name, bytes) else name.encode("utf-8")
        self.data = data
        self.method = method
        self.flags = flags
        self.declared = declared
        self.directory = directory
        self.bad_crc = bad_crc
        self.packed = packed
        self.mode = mode


def compress(method, data):
    if method == 0:
        return data
    if method == 8:
        c = zlib.compressobj(9, zlib.DEFLATED, -15)
        return c.compress(data) + c.flush()
    if method == 12:
        return bz2.compress(data)
    return data  # an unknown method: stored bytes under its number


def zip_bytes(members, comment=b"", central_directory=True):
    out = bytearray()
    central = bytearray()
    for m in members:
        packed = compress(m.method, m.data)
        crc = zlib.crc32(m.data) ^ (0xFFFFFFFF if m.bad_crc else 0)
        size = len(m.data) if m.declared is None else m.declared
        descriptor = m.flags & 0x8
        offset = len(out)
        external = (0o40755 << 16) | 0x10 if m.directory else (0o100644 << 16)
        if m.mode is not None:
            external = m.mode << 16
        local = struct.pack(
            "<IHHHHHIIIHH", 0x04034B50, 20, m.flags, m.method, DOS_TIME, DOS_DATE,
            0 if descriptor else crc,
            (m.packed or 0) if descriptor else len(packed),
            0 if descriptor else size, len(m.name), 0)
        out += local + m.name + packed
        if descriptor:
            out += struct.pack("<IIII", 0x08074B50, crc, len(packed), size)
        central += struct.pack(
            "<IHHHHHHIIIHHHHHII", 0x02014B50, (3 << 8) | 20, 20, m.flags, m.method,
            DOS_TIME, DOS_DATE, crc, len(packed), size, len(m.name), 0, 0, 0, 0,
            external, offset) + m.name
    if not central_directory:
        # A reader finds the members one after another, and stops at the
        # signature of a central directory that is not there.
        return bytes(out + b"PK\x01\x02" + bytes(42) + comment)
    end = struct.pack("<IHHHHIIH", 0x06054B50, 0, 0, len(members), len(members),
                      len(central), len(out), len(comment))
    return bytes(out + central + end + comment)


def seeds(caches, waypoints):
    big = caches + b"<!--" + b" " * 4000 + b"-->\n"
    return {
        # A download: the additional waypoints first, both deflated.
        "pocket-query": [Member("1234567-wpts.gpx", waypoints), Member("1234567.gpx", caches)],
        "stored-and-deflated": [Member("stored.gpx", caches, method=0),
                                Member("notes.txt", b"deflated notes\n" * 20),
                                Member("deflated.gpx", waypoints)],
        "directory": [Member("q/", directory=True, method=0), Member("q/7.gpx", caches),
                      Member("q/7-wpts.gpx", waypoints), Member("q/readme.txt", b"r\n", method=0)],
        "dot-dot": [Member("../evil.gpx", caches)],
        "absolute": [Member("/etc/x.gpx", waypoints, method=0)],
        "cp437-name": [Member(b"Z\x81rich.gpx", caches), Member(b"caf\x82.txt", b"x", method=0)],
        "utf8-name": [Member("Zürich.gpx", caches, flags=0x800)],
        "utf8-flag-not-utf8": [Member(b"Z\xfcrich.gpx", caches, flags=0x800)],
        "declares-more": [Member("more.gpx", caches, method=0, declared=len(caches) + 7)],
        "declares-fewer": [Member("fewer.gpx", caches, method=0, declared=len(caches) - 7)],
        "deflated-declares-fewer": [Member("notes.txt", b"n" * 500, declared=100),
                                    Member("a.gpx", waypoints)],
        "other-declares-more": [Member("notes.txt", b"n" * 50, declared=67324752),
                                Member("a.gpx", waypoints)],
        "encrypted-flag": [Member("locked.gpx", caches, flags=0x1)],
        "encrypted-other": [Member("a.gpx", waypoints), Member("secret.txt", b"s", flags=0x1)],
        "data-descriptor": [Member("streamed.gpx", caches, flags=0x8),
                            Member("streamed-wpts.gpx", waypoints, flags=0x8)],
        "crc-mismatch": [Member("bad.gpx", caches, bad_crc=True)],
        "bzip2": [Member("packed.gpx", caches, method=12)],
        "unknown-method": [Member("odd.gpx", caches, method=99)],
        "no-document": [Member("readme.txt", b"no documents here\n")],
        "same-name-twice": [Member("a/x.gpx", waypoints), Member("b/X.GPX", waypoints)],
        # Unique names: the caches of A before its waypoints, B between.
        "order": [Member("A-wpts.gpx", waypoints), Member("B.gpx", caches),
                  Member("A.gpx", caches)],
        "empty-member": [Member("empty.gpx", b"", method=0), Member("a.gpx", waypoints)],
        "not-xml": [Member("broken.gpx", b"<gpx><wpt></gpx>")],
        "big-member": [Member("big.gpx", big)],
        "empty-archive": [],
        "waypoints-twice-by-case": [Member("1-wpts.gpx", waypoints),
                                    Member("1-WPTS.GPX", waypoints),
                                    Member("1.gpx", caches), Member("notes.txt", b"n")],
        "directory-with-data": [Member("q/", b"abc", method=0, directory=True),
                                Member("q/a.gpx", waypoints)],
        "symbolic-link": [Member("a.gpx", waypoints), Member("link.gpx", b"a.gpx", method=0,
                                                             mode=0o120777)],
        "device": [Member("a.gpx", waypoints), Member("dev", b"", method=0, mode=0o20644)],
    }


def main():
    out = sys.argv[1]
    os.makedirs(out, exist_ok=True)
    archives = seeds(CACHES, WAYPOINTS)
    if len(sys.argv) >= 4:
        with open(sys.argv[2], "rb") as f:
            caches = f.read()
        with open(sys.argv[3], "rb") as f:
            waypoints = f.read()
        archives["sample-query"] = [Member("sample-wpts.gpx", waypoints),
                                    Member("sample.gpx", caches)]
    for name, members in archives.items():
        for pad in range(8):
            with open(os.path.join(out, f"{name}-{pad}.zip"), "wb") as f:
                f.write(zip_bytes(members, b"#" * pad))
    # No central directory, and a member whose data descriptor stands
    # beside a compressed size in its local header that reaches past the
    # next member: a reader that skips it finds other members than one that
    # reads it.
    second = len(zip_bytes([Member("B.gpx", WAYPOINTS, method=0)], central_directory=False)) - 46
    skew = [Member("A.gpx", CACHES, method=0, flags=0x8, packed=len(CACHES) + 16 + second),
            Member("B.gpx", WAYPOINTS, method=0), Member("C.gpx", CACHES, method=0)]
    for pad in range(8):
        with open(os.path.join(out, f"skewed-{pad}.zip"), "wb") as f:
            f.write(zip_bytes(skew, b"#" * pad, central_directory=False))
    # What the first bytes make a document, not an archive.
    for pad in range(8):
        with open(os.path.join(out, f"plain-{pad}.gpx"), "wb") as f:
            f.write(CACHES + b"\n" * pad)


if __name__ == "__main__":
    main()
