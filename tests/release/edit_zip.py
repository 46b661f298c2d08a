#!/usr/bin/env python3
"""Makes a hostile copy of a release ZIP, entry by entry, as an attacker would.

Usage: edit_zip.py SOURCE.zip OUT.zip EDIT...
  drop NAME          leaves the entry NAME out
  put NAME FILE      NAME's bytes become FILE's, in its place (added at the end when absent)
  first NAME FILE    one more entry NAME, with FILE's bytes, before all the others
  link NAME TARGET   one more entry NAME: a symbolic link to TARGET
Names are written exactly as given: absolute, '..', any case.
"""
import sys
import time
import warnings
import zipfile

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
    dropped, replaced, first, links = set(), {}, [], []
    while edits:
        op = edits.pop(0)
        if op == "drop":
            dropped.add(edits.pop(0))
        elif op in ("put", "first", "link"):
            name, value = edits.pop(0), edits.pop(0)
            {"put": lambda: replaced.__setitem__(name, value), "first": lambda: first.append((name, value)),
             "link": lambda: links.append((name, value))}[op]()
        else:
            print(f"edit_zip.py: unknown edit {op}", file=sys.stderr)
            return 2
    with zipfile.ZipFile(source) as given, zipfile.ZipFile(out, "w") as made:
        for name, path in first:
            made.writestr(regular(name), open(path, "rb").read())
        for info in given.infolist():
            if info.filename in dropped:
                continue
            data = given.read(info)
            if info.filename in replaced:
                data = open(replaced.pop(info.filename), "rb").read()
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
