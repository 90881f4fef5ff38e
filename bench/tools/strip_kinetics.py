#!/usr/bin/env python3
"""Copies an experiment archive without its stored averaged kinetics (the
members "/result/avgkin*.vct" and their KINETICS element in "/data.xml"), so
that a program opening the copy computes them again from every frame, as it
does for an archive saved before its analysis ran.

    strip_kinetics.py ARCHIVE COPY
"""
import io
import re
import sys
import tarfile


def main():
    source, target = sys.argv[1], sys.argv[2]
    with tarfile.open(source, "r:") as tar, tarfile.open(target, "w:", format=tarfile.USTAR_FORMAT) as out:
        for member in tar.getmembers():
            name = member.name.lstrip(".")
            if re.fullmatch(r"/result/avgkin\d+\.vct", name):
                continue
            data = tar.extractfile(member).read() if member.isfile() else None
            if name == "/data.xml":
                data, n = re.subn(rb"<KINETICS\b[^>]*/>|<KINETICS\b.*?</KINETICS>", b"", data, flags=re.S)
                if n != 1:
                    sys.exit("strip_kinetics.py: no KINETICS element in /data.xml")
                member.size = len(data)
            out.addfile(member, io.BytesIO(data) if data is not None else None)


if __name__ == "__main__":
    main()
