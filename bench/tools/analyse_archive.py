#!/usr/bin/env python3
"""The baseline of the archive analysis benchmark: numpy reading an
experiment archive frame by frame, as the program's analysis does, and
computing the same results: the averaged kinetics of every area (the mean of
its pixels in every frame), and the pictures Fo (the frame at the check point
"avgstart"), Fm (the frame at "fm") and Fv/Fm = (Fm - Fo) / Fm with their
minimum, maximum, mean and standard deviation in every area. The areas are
the mask files (stored byte matrices) given after the archive. Writes the
kinetics and the per-area table into FOLDER.

    analyse_archive.py ARCHIVE FOLDER MASK...
"""
import os
import struct
import sys
import tarfile
import xml.etree.ElementTree as ET

import numpy as np


def read_mask(path):
    data = open(path, "rb").read()
    body = data[data.index(b"\0") + 1:]
    w, h = struct.unpack_from("<ii", body)
    return np.frombuffer(body, dtype=np.uint8, count=w * h, offset=8).reshape(h, w)


def nearest(times, t):
    return min(range(len(times)), key=lambda i: (abs(times[i] - t), -i))


def main():
    archive, folder, masks = sys.argv[1], sys.argv[2], sys.argv[3:]
    os.makedirs(folder, exist_ok=True)
    with tarfile.open(archive, "r:") as tar:
        members = {m.name.lstrip("."): m for m in tar.getmembers()}
        root = ET.fromstring(tar.extractfile(members["/data.xml"]).read())
        frames = [(int(f.get("time")), f.get("file")) for f in root.iter("FRAME")]
        checks = {}
        for c in root.iter("CHECK_POINT"):
            checks.setdefault(c.get("name"), int(c.get("time").rstrip("us")) / 1000.0)
        times = [t for t, _ in frames]
        fo_at = nearest(times, checks.get("avgstart", 0))
        fm_at = nearest(times, checks.get("fm", 0))

        labels = None
        kinetics = []
        fo = fm = None
        last, frame = None, None
        for i, (_, name) in enumerate(frames):
            if name != last:
                data = tar.extractfile(members[name]).read()
                w, h, _, bpp = struct.unpack_from("<iiii", data)
                dtype = {1: np.uint8, 2: "<u2", 4: "<u4"}[bpp]
                frame = np.frombuffer(data, dtype=dtype, count=w * h, offset=16).reshape(h, w).astype(np.float32)
                del data
                last = name
            if labels is None:
                labels = np.zeros(frame.shape, dtype=np.int32)
                for k, m in enumerate(masks):
                    labels[read_mask(m) != 0] = k + 1
                counts = np.bincount(labels.ravel(), minlength=len(masks) + 1)[1:]
            sums = np.bincount(labels.ravel(), weights=frame.ravel(), minlength=len(masks) + 1)[1:]
            kinetics.append(sums / np.maximum(counts, 1))
            if i == fo_at:
                fo = frame.copy()
            if i == fm_at:
                fm = frame.copy()

    with np.errstate(divide="ignore", invalid="ignore"):
        fvfm = (fm - fo) / fm
    with open(os.path.join(folder, "kinetics.txt"), "w") as out:
        for i, row in enumerate(kinetics):
            out.write("%d\t%s\n" % (times[i], "\t".join("%g" % v for v in row)))
    with open(os.path.join(folder, "areas.txt"), "w") as out:
        for name, picture in (("Fo", fo), ("Fm", fm), ("Fv/Fm", fvfm)):
            for k in range(len(masks)):
                v = picture[labels == k + 1]
                out.write("%s\t%d\t%g\t%g\t%g\t%g\n" % (name, k, v.min(), v.max(), v.mean(), v.std()))
    print(len(frames))


if __name__ == "__main__":
    main()
