#!/usr/bin/env python3
"""Writes the member list the archive fuzz target reads (see
fuzz/targets/archive.cpp) from an experiment archive:

    fuzz/members_from_tar.py exp.tar fuzz/corpus/archive/name.members

Each regular member in archive order: its name ("/data.xml"), a zero byte,
the data's length as a 32-bit little-endian number, the data. Extra
arguments NAME=FILE add (or replace) a member with the file's bytes."""
import struct
import sys
import tarfile


def main():
    if len(sys.argv) < 3:
        sys.exit(__doc__)
    members = []
    with tarfile.open(sys.argv[1]) as tar:
        for info in tar.getmembers():
            if not info.isfile():
                continue
            name = "/" + info.name.lstrip("./")
            members.append([name, tar.extractfile(info).read()])
    for extra in sys.argv[3:]:
        name, path = extra.split("=", 1)
        with open(path, "rb") as f:
            data = f.read()
        for m in members:
            if m[0] == name:
                m[1] = data
                break
        else:
            members.append([name, data])
    with open(sys.argv[2], "wb") as out:
        for name, data in members:
            out.write(name.encode("latin-1") + b"\0" + struct.pack("<I", len(data)) + data)


if __name__ == "__main__":
    main()
