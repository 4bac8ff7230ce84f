#!/usr/bin/python3
# Writes colour_reference.csv: CSS Lab, LCH and XYZ literals converted to sRGB (encoded, 0..1)
# by two independent references: transicc (Little CMS, Lab D50 and XYZ D50 to built-in sRGB)
# and python3-colormath (Bradford adaptation to D65). Run by hand when the cases change:
#   device/svglib/style/tests/data/make_colour_reference.py > colour_reference.csv
import subprocess
import sys

from colormath.color_conversions import convert_color
from colormath.color_objects import LabColor, LCHabColor, XYZColor, sRGBColor

LAB = [(50, 0, 0), (100, 0, 0), (0, 0, 0), (75, 20, -30), (60, -40, 30), (40, 30, 20), (90, -5, 60),
       (25, 10, -40), (55, 50, 0), (70, -20, -20), (30, 0, 0), (85, 5, 5), (10, 5, -5), (65, 40, 45)]
LCH = [(50, 30, 0), (70, 40, 120), (60, 20, 240), (80, 25, 75), (45, 35, 300), (90, 10, 180)]
XYZ50 = [(0.9642, 1.0, 0.8249), (0.2, 0.2, 0.2), (0.4, 0.35, 0.3), (0.15, 0.15, 0.12), (0.5, 0.5, 0.1)]
XYZ65 = [(0.9505, 1.0, 1.089), (0.2, 0.2, 0.2), (0.4, 0.35, 0.3), (0.15, 0.15, 0.12), (0.3, 0.4, 0.5)]


def transicc(inp, values):
    text = "".join("%s %s %s\n" % v for v in values)
    out = subprocess.run(["transicc", "-i", inp, "-o", "*sRGB"], input=text, capture_output=True, text=True,
                         check=True).stdout
    rows = []
    for line in out.splitlines():
        if line.startswith("R="):
            parts = dict(p.split("=") for p in line.split())
            rows.append(tuple(float(parts[k]) / 255 for k in ("R", "G", "B")))
    assert len(rows) == len(values)
    return rows


def colormath(obj):
    rgb = convert_color(obj, sRGBColor, target_illuminant="d65")
    return (rgb.rgb_r, rgb.rgb_g, rgb.rgb_b)


print("space,c0,c1,c2,reference,r,g,b")
for v, rgb in zip(LAB, transicc("*Lab", LAB)):
    print("lab,%g,%g,%g,transicc,%.6f,%.6f,%.6f" % (v + rgb))
for v in LAB:
    print("lab,%g,%g,%g,colormath,%.6f,%.6f,%.6f" % (v + colormath(LabColor(*v, illuminant="d50"))))
for v in LCH:
    print("lch,%g,%g,%g,colormath,%.6f,%.6f,%.6f" % (v + colormath(LCHabColor(*v, illuminant="d50"))))
# transicc takes XYZ in 0..100.
for v, rgb in zip(XYZ50, transicc("*XYZ", [tuple(c * 100 for c in x) for x in XYZ50])):
    print("xyz-d50,%g,%g,%g,transicc,%.6f,%.6f,%.6f" % (v + rgb))
for v in XYZ50:
    print("xyz-d50,%g,%g,%g,colormath,%.6f,%.6f,%.6f" % (v + colormath(XYZColor(*v, illuminant="d50"))))
for v in XYZ65:
    print("xyz-d65,%g,%g,%g,colormath,%.6f,%.6f,%.6f" % (v + colormath(XYZColor(*v, illuminant="d65"))))
