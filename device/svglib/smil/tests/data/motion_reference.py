# Reads "d<TAB>fraction" lines and prints "x y dx dy" for the point at that fraction of the
# path's length, as python3-svg.path measures it; the direction is a central difference of
# points (its arc tangents are not used).
import math
import sys

from svg.path import parse_path

EPS = 1e-4
for line in sys.stdin:
    line = line.rstrip("\n")
    if not line:
        continue
    d, f = line.split("\t")
    f = float(f)
    p = parse_path(d)
    pt = p.point(f)
    a = p.point(max(0.0, f - EPS))
    b = p.point(min(1.0, f + EPS))
    dx, dy = b.real - a.real, b.imag - a.imag
    n = math.hypot(dx, dy) or 1.0
    print("%.9g %.9g %.9g %.9g" % (pt.real, pt.imag, dx / n, dy / n))
