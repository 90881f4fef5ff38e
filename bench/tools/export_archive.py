#!/usr/bin/env python3
"""The baseline of the export benchmark: numpy doing what vx-export does with
an experiment archive. It reads "/data.xml", the stored averaged kinetics
("/result/avgkin*.vct", as the program reads them back instead of summing
the frames again), the frames at the check points "avgstart" (Fo) and "fm"
(Fm), computes Fv/Fm = (Fm - Fo) / Fm, every picture's mean and standard
deviation in every area (the masks given after the folder), and a histogram
of Fo over the areas in 512 bins; writes the kinetics table, the numeric
tables by row and by column (with and without deviations) and the histogram
into FOLDER.

With --frames the averaged kinetics are not read from the archive but
computed from every frame, as vx-export does with an archive that does not
store them: each frame read once, each area's pixels taken from the slice of
the frame its mask covers.

    export_archive.py [--frames] ARCHIVE FOLDER MASK...
"""
import os
import struct
import sys
import tarfile
import xml.etree.ElementTree as ET

import numpy as np


def stored_body(data):
    """The bytes after the stored object's class name."""
    return data[data.index(b"\0") + 1:]


def read_mask(path):
    body = stored_body(open(path, "rb").read())
    w, h = struct.unpack_from("<ii", body)
    return np.frombuffer(body, dtype=np.uint8, count=w * h, offset=8).reshape(h, w)


def read_vector(data):
    body = stored_body(data)
    (n,) = struct.unpack_from("<i", body)
    return np.frombuffer(body, dtype="<f4", count=n, offset=4)


def raw_frame(data):
    """A frame member's pixels as stored (a view of the bytes)."""
    w, h, _, bpp = struct.unpack_from("<iiii", data)
    dtype = {1: np.uint8, 2: "<u2", 4: "<u4"}[bpp]
    return np.frombuffer(data, dtype=dtype, count=w * h, offset=16).reshape(h, w)


def read_frame(data):
    return raw_frame(data).astype(np.float32)


def frame_kinetics(tar, members, frames, masks):
    """Every area's mean in every frame, the areas sliced from the frames."""
    boxes = []
    for m in masks:
        mask = read_mask(m) != 0
        rows, cols = np.nonzero(mask)
        y0, y1, x0, x1 = rows.min(), rows.max() + 1, cols.min(), cols.max() + 1
        boxes.append((y0, y1, x0, x1, mask[y0:y1, x0:x1], float(mask.sum())))
    kinetics = [np.empty(len(frames), dtype=np.float32) for _ in masks]
    last, means = None, None
    for i, (_, name) in enumerate(frames):
        if name != last:
            frame = raw_frame(tar.extractfile(members[name]).read())
            means = [frame[y0:y1, x0:x1][inside].sum(dtype=np.float64) / n for y0, y1, x0, x1, inside, n in boxes]
            last = name
        for k, v in enumerate(means):
            kinetics[k][i] = v
    return kinetics


def nearest(times, t):
    return min(range(len(times)), key=lambda i: (abs(times[i] - t), -i))


def write_table(path, heading, rows):
    with open(path, "w", newline="") as out:
        out.write(heading + "\r\n-----------------------------------\r\n")
        for r in rows:
            out.write("\t".join(r) + "\r\n")


def main():
    args = sys.argv[1:]
    from_frames = args[:1] == ["--frames"]
    if from_frames:
        args = args[1:]
    archive, folder, masks = args[0], args[1], args[2:]
    os.makedirs(folder, exist_ok=True)
    with tarfile.open(archive, "r:") as tar:
        members = {m.name.lstrip("."): m for m in tar.getmembers()}
        root = ET.fromstring(tar.extractfile(members["/data.xml"]).read())
        frames = [(int(f.get("time")), f.get("file")) for f in root.iter("FRAME")]
        checks = {}
        for c in root.iter("CHECK_POINT"):
            checks.setdefault(c.get("name"), int(c.get("time").rstrip("us")) / 1000.0)
        times = [t for t, _ in frames]
        if from_frames:
            kinetics = frame_kinetics(tar, members, frames, masks)
        else:
            kinetics = [read_vector(tar.extractfile(members[k.get("file")]).read()) for k in root.iter("KINETIC")]
        fo = read_frame(tar.extractfile(members[frames[nearest(times, checks.get("avgstart", 0))][1]]).read())
        fm = read_frame(tar.extractfile(members[frames[nearest(times, checks.get("fm", 0))][1]]).read())

    names = [os.path.splitext(os.path.basename(m))[0] for m in masks]
    labels = np.zeros(fo.shape, dtype=np.int32)
    for k, m in enumerate(masks):
        labels[read_mask(m) != 0] = k + 1
    with np.errstate(divide="ignore", invalid="ignore"):
        fvfm = (fm - fo) / fm
    pictures = (("Fo", fo), ("Fm", fm), ("Fv/Fm", fvfm))
    stats = []
    for k in range(len(masks)):
        inside = labels == k + 1
        stats.append([(p[inside].mean(), p[inside].std(), int(inside.sum())) for _, p in pictures])

    write_table(os.path.join(folder, "kinetics.txt"), "Verdilux7 Kinetics Export File",
                [["[us]"] + names] +
                [["%d" % (1000 * times[i])] + ["%.6g" % k[i] for k in kinetics] for i in range(len(times))])
    head = ["", "", "size [pixels]"] + [n for n, _ in pictures]
    for sd in (False, True):
        rows = [head] + [["", names[k], "%d" % stats[k][0][2]] +
                         ["%.3f" % m + ("\xb1%.3f" % s if sd else "") for m, s, _ in stats[k]]
                         for k in range(len(masks))]
        suffix = "_sd" if sd else ""
        write_table(os.path.join(folder, "numeric_frame_row%s.txt" % suffix), "Verdilux7 Numeric Export File", rows)
        write_table(os.path.join(folder, "numeric_frame_column%s.txt" % suffix), "Verdilux7 Numeric Export File",
                    [list(r) for r in zip(*rows)])
    averages = [["", names[k]] + ["%.3f" % float(kinetics[k].mean())] for k in range(len(kinetics))]
    write_table(os.path.join(folder, "numeric_avg_row.txt"), "Verdilux7 Numeric Export File", averages)
    write_table(os.path.join(folder, "numeric_avg_column.txt"), "Verdilux7 Numeric Export File",
                [list(r) for r in zip(*averages)])
    inside = labels > 0
    counts, edges = np.histogram(fo[inside], bins=512)
    write_table(os.path.join(folder, "histogram.txt"), "Verdilux7 Histogram Export File",
                [["%.3f" % edges[i], "%d" % counts[i]] for i in range(len(counts))])


if __name__ == "__main__":
    main()
