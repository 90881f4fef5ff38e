# The fish-eye correction written again with numpy, as the reference the
# C++ table is compared with. Arguments: width height yRatio barrel k1 k2
# bits input output (raw little-endian 16-bit pixels, row by row).
import sys
import numpy as np

w, h = int(sys.argv[1]), int(sys.argv[2])
q, barrel, k1, k2 = (float(v) for v in sys.argv[3:7])
bits = int(sys.argv[7])
p = np.fromfile(sys.argv[8], dtype='<u2').reshape(h, w).astype(np.float64)

cx, cy = float(w // 2), float(h // 2)
aspect = float(np.float32(w) / np.float32(h))
radius = np.sqrt(cx * cx + cy * cy)
y, x = np.mgrid[0:h, 0:w].astype(np.float64)

factor = 1.0 + (k1 * np.sqrt((cx - x) ** 2 + q * aspect * (cy - y) ** 2)) ** k2
dx, dy = x - cx, y - cy
theta = np.arctan2(q * dy, dx)
rn = np.hypot(dx, q * dy) / radius
rs = radius * rn * (1.0 + barrel * rn * rn)
sx = cx + rs * np.cos(theta)
sy = cy + (rs / q) * np.sin(theta)
centre = (dx == 0) & (dy == 0)
sx[centre], sy[centre] = cx, cy
for s in (sx, sy):
    r = np.rint(s)
    near = np.abs(s - r) < 1e-9
    s[near] = r[near]

work = p * factor
inside = (sx >= 0) & (sy >= 0) & (sx <= w - 1) & (sy <= h - 1)
sxc, syc = np.where(inside, sx, 0.0), np.where(inside, sy, 0.0)
ix, iy = np.floor(sxc).astype(np.int64), np.floor(syc).astype(np.int64)
fx, fy = sxc - ix, syc - iy
ix1, iy1 = np.minimum(ix + 1, w - 1), np.minimum(iy + 1, h - 1)
v = (work[iy, ix] * (1 - fx) * (1 - fy) + work[iy, ix1] * fx * (1 - fy)
     + work[iy1, ix1] * fx * fy + work[iy1, ix] * (1 - fx) * fy)
out = np.floor(v + 0.5)
out[~inside] = 0
max_value = (1 << bits) - 1 if 0 < bits < 16 else 65535
out = np.minimum(out, max_value)
out.astype('<u2').tofile(sys.argv[9])
