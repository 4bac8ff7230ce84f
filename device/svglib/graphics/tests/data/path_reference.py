#!/usr/bin/python3
# Reference measurements of the path corpus with python3-svg.path, one path a line on stdin:
#   length L               (the library's own length of the drawn segments)
#   point f x y dx dy s    (for f = 0, 0.1, ..., 1 of the length; dx dy the unit direction;
#                           s 1 where the path is smooth there, 0 at a corner or a jump)
#   extent x0 y0 x1 y1     (of densely sampled curve points)
# Closing segments are left out, as the engine measures none.
import math
import sys

from svg.path import Close, Move, parse_path

SAMPLES = 4000


def main():
    for line in sys.stdin:
        d = line.strip()
        if not d:
            continue
        path = parse_path(d)
        # Dense arc-length samples of the drawn pieces.
        pts = []  # (cumulative length, x, y)
        total = 0.0
        xs, ys = [], []
        for seg in path:
            if isinstance(seg, (Move, Close)):
                p = seg.end if isinstance(seg, Move) else seg.start
                xs.append(p.real)
                ys.append(p.imag)
                continue
            prev = seg.point(0)
            if not pts or pts[-1][1:] != (prev.real, prev.imag):
                pts.append((total, prev.real, prev.imag))
            for i in range(1, SAMPLES + 1):
                p = seg.point(i / SAMPLES)
                total += abs(p - prev)
                pts.append((total, p.real, p.imag))
                xs.append(p.real)
                ys.append(p.imag)
                prev = p
        ref = sum(seg.length(error=1e-9) for seg in path if not isinstance(seg, (Move, Close)))
        print("length %.9g" % ref)
        for k in range(11):
            target = total * k / 10
            # first sample at or beyond the target; directions from neighbouring samples
            j = 0
            while j < len(pts) - 1 and pts[j][0] < target:
                j += 1
            # Where a new subpath starts exactly at the target, the distance names its start.
            eps = 1e-9 * max(total, 1.0)
            while j < len(pts) - 1 and pts[j + 1][0] == pts[j][0] and abs(pts[j][0] - target) < eps:
                j += 1
            a = pts[max(j - 1, 0)]
            b = pts[min(j + 1, len(pts) - 1)]
            if j > 0 and pts[j][0] > pts[j - 1][0]:
                s = (target - pts[j - 1][0]) / (pts[j][0] - pts[j - 1][0])
                x = pts[j - 1][1] + s * (pts[j][1] - pts[j - 1][1])
                y = pts[j - 1][2] + s * (pts[j][2] - pts[j - 1][2])
            else:
                x, y = pts[j][1], pts[j][2]
            dx, dy = b[1] - a[1], b[2] - a[2]
            n = math.hypot(dx, dy)
            if n > 0:
                dx, dy = dx / n, dy / n
            smooth = 1
            if 0 < j < len(pts) - 1:
                u = (pts[j][1] - pts[j - 1][1], pts[j][2] - pts[j - 1][2])
                v = (pts[j + 1][1] - pts[j][1], pts[j + 1][2] - pts[j][2])
                nu, nv = math.hypot(*u), math.hypot(*v)
                if nu == 0 or nv == 0 or (u[0] * v[0] + u[1] * v[1]) / (nu * nv) < 0.999:
                    smooth = 0
            print("point %.1f %.9g %.9g %.9g %.9g %d" % (k / 10, x, y, dx, dy, smooth))
        print("extent %.9g %.9g %.9g %.9g" % (min(xs), min(ys), max(xs), max(ys)))


main()
