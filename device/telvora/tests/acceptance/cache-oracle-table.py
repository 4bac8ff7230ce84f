#!/usr/bin/env python3
"""Writes doc.svg, a grid of cells whose content moves in the ways a kept picture of it must
follow or be made again: shapes flying in from outside the page (by transform, motion, inside a
scaled group, from below), zooms past four times and down to a tenth, scales that add up over
repeats, turning text, nested scaled parents, clips and filters under a moving transform, a
group's transform changed by script, markers turned along a path. For the `uncached` directive:
every frame must be the frame drawn without the picture cache.

Usage: cache-oracle-table.py seed|all [--viewbox] [--legend]
  seed:      one cell of each family, on a 640 x 360 page;
  all:       every family in three variants (speed, start, direction), on a 1280 x 720 page;
  --viewbox: the root's viewBox animated besides (zoomed in and out again).
A family is a function of the cell's place (x, y on the page) and its variant (0 to 2) that
answers the markup of one 160 x 90 cell and the script statements it runs.
"""
import sys

CELL_W, CELL_H = 160, 90
G, B, R, O, P = "#00a000", "#0000ff", "#ff0000", "#ff8000", "#800080"


def dur(v):
    return ["3s", "2.2s", "3.6s"][v]


def begin(v):
    return ["0s", "0.4s", "0.9s"][v]


def anim_t(kind, frm, to, v, extra=""):
    return ('<animateTransform attributeName="transform" type="%s" from="%s" to="%s" begin="%s" dur="%s" '
            'fill="freeze"%s/>' % (kind, frm, to, begin(v), dur(v), extra))


def fly_transform(x, y, v):
    # Static place left of the page (or right of it for variant 2), entering the cell.
    if v == 2:
        start, to = 1400 - x, -(1400 - x) + 60
    else:
        start, to = -x - 130, x + 150
    return ('<rect x="%d" y="25" width="70" height="40" rx="3" fill="%s">%s</rect>'
            % (start, B, anim_t("translate", "0 0", "%d 0" % to, v)), [])


def fly_motion(x, y, v):
    return ('<circle cx="%d" cy="45" r="22" fill="%s"><animateMotion from="0,0" to="%d,0" begin="%s" dur="%s" '
            'fill="freeze"/></circle>' % (-x - 60, G, x + 140, begin(v), dur(v)), [])


def fly_nested(x, y, v):
    # Inside a group scaled for its layout: static place off the page, in the group's units.
    return ('<g transform="translate(0,-20) scale(0.4)"><rect x="%d" y="100" width="200" height="110" rx="8" '
            'fill="%s">%s</rect></g>' % (int((-x - 120) / 0.4), R, anim_t("translate", "0 0", "%d 0" % int((x + 160) / 0.4), v)),
            [])


def fly_below(x, y, v):
    return ('<path d="M 50 %d h 60 v 30 h -60 z" fill="%s">%s</path>'
            % (800 - y, O, anim_t("translate", "0 0", "0 %d" % -(800 - y - 30), v)), [])


def zoom_past_four(x, y, v):
    return ('<g transform="translate(80 45)"><rect x="-4" y="-4" width="8" height="8" rx="1" fill="%s">%s</rect></g>'
            % (B, anim_t("scale", "1", ["9", "6", "11"][v], v)), [])


def zoom_down(x, y, v):
    return ('<g transform="translate(80 45)"><circle r="40" fill="%s"/><circle r="20" fill="#ffff00">%s</circle></g>'
            % (G, anim_t("scale", "1", "0.1", v)), [])


def accumulate(x, y, v):
    return ('<g transform="translate(80 45)"><rect x="-3" y="-3" width="6" height="6" rx="1" fill="%s">'
            '<animateTransform attributeName="transform" type="scale" from="1" to="2" begin="%s" dur="0.8s" '
            'repeatCount="%d" accumulate="sum" fill="freeze"/></rect></g>' % (P, begin(v), 3 + v), [])


def text_rotate(x, y, v):
    return ('<g transform="translate(80 45)"><text x="-30" y="10" font-family="DejaVu Sans" font-size="28" '
            'fill="%s">Abc%s</text></g>' % (B, anim_t("rotate", "0", ["360", "-200", "90"][v], v)), [])


def nested_scaled(x, y, v):
    return ('<g transform="translate(10 5) scale(2)"><g transform="scale(0.5)"><g transform="translate(70 40)">'
            '%s<circle r="10" fill="%s"/><rect x="4" y="4" width="12" height="12" rx="2" fill="%s"/></g></g></g>'
            % (anim_t("scale", "1", ["3", "5", "0.5"][v], v), R, B), [])


def clip_window(x, y, v, p):
    # A ticker moving inside a still clipped window.
    return ('<defs><clipPath id="%sw"><rect x="20" y="20" width="120" height="50"/></clipPath></defs>'
            '<rect x="19" y="19" width="122" height="52" fill="none" stroke="#c0c0c0"/>'
            '<g clip-path="url(#%sw)"><g>%s<rect x="30" y="25" width="220" height="40" rx="4" fill="%s"/>'
            '<circle cx="60" cy="45" r="14" fill="#ffff00"/></g></g>'
            % (p, p, anim_t("translate", "0 0", ["-200 0", "-120 10", "100 -10"][v], v), G), [])


def clip_moving(x, y, v, p):
    # The clip moves with the group it clips.
    return ('<defs><clipPath id="%sm"><rect x="10" y="10" width="50" height="50"/></clipPath></defs>'
            '<g clip-path="url(#%sm)">%s<circle cx="35" cy="35" r="32" fill="%s"/></g>'
            % (p, p, anim_t("translate", "0 0", ["90 20", "60 0", "40 25"][v], v), O), [])


def filter_moving(x, y, v, p):
    return ('<defs><filter id="%sf" x="-0.5" y="-0.5" width="2" height="2"><feGaussianBlur stdDeviation="3"/>'
            '</filter></defs><g>%s<circle cx="30" cy="45" r="18" fill="%s" filter="url(#%sf)"/>'
            '<rect x="10" y="10" width="20" height="20" rx="2" fill="%s"/></g>'
            % (p, anim_t("translate", "0 0", ["100 0", "60 20", "-40 0"][v], v), B, p, R), [])


def filter_on_moving(x, y, v, p):
    return ('<defs><filter id="%so"><feOffset dx="6" dy="6"/></filter></defs>'
            '<g filter="url(#%so)">%s<rect x="20" y="20" width="40" height="30" rx="3" fill="%s"/></g>'
            % (p, p, anim_t("rotate", "0 40 35", ["90 40 35", "45 40 35", "-60 40 35"][v], v), P), [])


def script_transform(x, y, v, p):
    steps = [["rotate(25 80 45)", "translate(80 45) scale(1.6) translate(-80 -45)", "translate(12.5 3)", ""],
             ["translate(80 45) scale(0.5) translate(-80 -45)", "rotate(-40 80 45)", "skewX(20)", "translate(20 0)"],
             ["translate(3 2)", "translate(7.5 4)", "rotate(90 80 45)", "scale(1)"]][v]
    script = ["document.getElementById('%s').setAttribute('transform', '%s')" % (p, t) for t in steps]
    return ('<g id="%s"><rect x="40" y="20" width="80" height="50" rx="4" fill="%s"/>'
            '<circle cx="110" cy="30" r="10" fill="%s"/></g>' % (p, G, R), script)


def marker_path(x, y, v):
    # Drawn wholly behind the origin: its static place is off the page.
    return ('<path d="M -50 -6 L -8 0 L -50 6 Z" fill="%s"><animateMotion path="M 20 70 C 60 -20 100 110 150 20" '
            'begin="%s" dur="%s" rotate="%s" fill="freeze"/></path>'
            % (O, begin(v), dur(v), ["auto", "auto-reverse", "30"][v]), [])


def skew(x, y, v):
    return ('<g transform="translate(40 20)"><rect width="60" height="50" rx="3" fill="%s">'
            '<animateTransform attributeName="transform" type="skewX" from="0" to="%d" begin="%s" dur="%s" '
            'fill="freeze"/></rect></g>' % (B, [50, -40, 70][v], begin(v), dur(v)), [])


FAMILIES = [fly_transform, fly_motion, fly_nested, fly_below, zoom_past_four, zoom_down, accumulate, text_rotate,
            nested_scaled, clip_window, clip_moving, filter_moving, filter_on_moving, script_transform, marker_path,
            skew]
NEEDS_PREFIX = {clip_window, clip_moving, filter_moving, filter_on_moving, script_transform}
SEED = [fly_transform, fly_nested, zoom_past_four, accumulate, text_rotate, clip_window, filter_moving,
        script_transform, marker_path, nested_scaled]
# The script's steps: far enough apart that each is seen for a while.
STEP_MS = [700, 1300, 1900, 2500]


def write(which, viewbox, legend):
    width, height = (1280, 720) if which == "all" else (640, 360)
    cells = [(f, v) for v in range(3) for f in FAMILIES] if which == "all" else [(f, 0) for f in SEED]
    cols = width // CELL_W
    out = ['<?xml version="1.0" encoding="UTF-8"?>\n<svg xmlns="http://www.w3.org/2000/svg" '
           'xmlns:xlink="http://www.w3.org/1999/xlink" version="1.2" baseProfile="tiny" width="%d" height="%d" '
           'viewBox="0 0 %d %d">\n<rect width="%d" height="%d" fill="#ffffff"/>\n' % ((width, height) * 3)]
    if viewbox:
        out.append('<animate attributeName="viewBox" values="0 0 %d %d;%d %d %d %d;0 0 %d %d" begin="0.5s" dur="3s" '
                   'fill="freeze"/>\n' % (width, height, width // 4, height // 4, width // 2, height // 2, width, height))
    # Keeps the page playing once its last motion has ended.
    out.append('<g><set attributeName="visibility" to="visible" begin="0s" dur="60s"/></g>\n')
    script = []
    for i, (family, v) in enumerate(cells):
        x, y = (i % cols) * CELL_W, (i // cols) * CELL_H
        if y + CELL_H > height:
            sys.exit("too many cells for the page")
        p = "c%d" % i
        if legend:
            print("%d %d %d %d %s %d" % (x, y, CELL_W, CELL_H, family.__name__, v))
        markup, steps = family(x, y, v, p) if family in NEEDS_PREFIX else family(x, y, v)
        out.append('<!-- %s %d --><g transform="translate(%d %d)">%s</g>\n' % (family.__name__, v, x, y, markup))
        for k, s in enumerate(steps):
            script.append("setTimeout(function () { %s; }, %d);" % (s, STEP_MS[k]))
    if script:
        out.append('<script type="application/ecmascript"><![CDATA[\n%s\n]]></script>\n' % "\n".join(script))
    out.append("</svg>\n")
    with open("doc.svg", "w") as f:
        f.write("".join(out))


if __name__ == "__main__":
    if len(sys.argv) < 2 or sys.argv[1] not in ("seed", "all"):
        sys.exit(__doc__)
    write(sys.argv[1], "--viewbox" in sys.argv, "--legend" in sys.argv)
