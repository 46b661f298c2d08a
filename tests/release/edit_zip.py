#!/usr/bin/env python3
"""Makes a hostile copy of a release ZIP, entry by entry, as an attacker would.

Usage: edit_zip.py SOURCE.zip OUT.zip EDIT...
  drop NAME          leaves the entry NAME out
  put NAME FILE      NAME's bytes become FILE's, in its place (added at the end when absent)
  first NAME FILE    one more entry NAME, with FILE's bytes, before all the others
  link NAME TARGET   one more entry NAME: a symbolic link to TARGET
  mode NAME SYSTEM MODE   NAME's entry as made on host SYSTEM (3 Unix, 16 BeOS...) with the
                     octal Unix MODE in its external attributes (0120777: a symbolic link)
  unipath NAME OTHER NAME's entry with an Info-ZIP Unicode Path field naming OTHER
  nul NAME TAIL      NAME's entry named NAME, a NUL byte, then TAIL
  hide NAME FILE     NAME with FILE's bytes as a local entry before the archive, in no directory
Names are written exactly as given: absolute, '..', any case.
"""
import io
import struct
import sys
import time
import warnings
import zipfile
import zlib

warnings.simplefilter("ignore")  # a duplicate name is the point, not a slip


def regular(name):
    info = zipfile.ZipInfo(name, time.localtime()[:6])
    info.create_system = 3
    info.external_attr = 0o100644 << 16
    info.compress_type = zipfile.ZIP_DEFLATED
    return info


def main(argv):
    if len(argv) < 4:
        print(__doc__, file=sys.stderr)
        return 2
    source, out, edits = argv[1], argv[2], argv[3:]
    dropped, replaced, first, links, modes, unipaths, tails, hidden = set(), {}, [], [], {}, {}, {}, []
    while edits:
        op = edits.pop(0)
        if op == "drop":
            dropped.add(edits.pop(0))
        elif op in ("put", "first", "link"):
            name, value = edits.pop(0), edits.pop(0)
            {"put": lambda: replaced.__setitem__(name, value), "first": lambda: first.append((name, value)),
             "link": lambda: links.append((name, value))}[op]()
        elif op == "mode":
            name, system, mode = edits.pop(0), edits.pop(0), edits.pop(0)
            modes[name] = (int(system), int(mode, 8))
        elif op == "hide":
            name = edits.pop(0)
            hidden.append((name, edits.pop(0)))
        elif op == "nul":
            name = edits.pop(0)
            tails[name] = edits.pop(0)
        elif op == "unipath":
            name = edits.pop(0)
            unipaths[name] = edits.pop(0)
        else:
            print(f"edit_zip.py: unknown edit {op}", file=sys.stderr)
            return 2
    before = b""
    for name, path in hidden:  # an archive of its own, without its directory
        alone = io.BytesIO()
        with zipfile.ZipFile(alone, "w") as made:
            made.writestr(regular(name), open(path, "rb").read())
        before += alone.getvalue()[:made.start_dir]
    written = open(out, "wb")
    written.write(before)  # zipfile counts offsets from where it starts: the directory holds
    with written, zipfile.ZipFile(source) as given, zipfile.ZipFile(written, "w") as made:
        for name, path in first:
            made.writestr(regular(name), open(path, "rb").read())
        for info in given.infolist():
            if info.filename in dropped:
                continue
            data = given.read(info)
            if info.filename in replaced:
                data = open(replaced.pop(info.filename), "rb").read()
            if info.filename in modes:
                info.create_system, mode = modes[info.filename]
                info.external_attr = mode << 16
            if info.filename in tails:  # set after ZipInfo(), which cuts a name at a NUL
                info.filename += "\0" + tails[info.filename]
            if info.filename in unipaths:  # version 1, the CRC of the name it stands for, the name
                other = unipaths[info.filename].encode()
                info.extra += struct.pack("<HHBI", 0x7075, 5 + len(other), 1,
                                          zlib.crc32(info.filename.encode())) + other
            made.writestr(info, data)
        for name, path in replaced.items():
            made.writestr(regular(name), open(path, "rb").read())
        for name, target in links:
            info = regular(name)
            info.external_attr = 0o120777 << 16
            made.writestr(info, target)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
