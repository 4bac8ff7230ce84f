#!/usr/bin/env python3
"""Writes doc.svg, a page of cells whose content a script or an animation changes in ways a kept
picture must not outlive, drawn from a seed, and twin.svg, the same page written with the values
the changes leave, for the `twin` and `uncached` directives: every frame must be the frame drawn
without the picture cache, and the last the page written with its final values.

Usage: cache-reuse-random.py SEED [--size W H] [--set reuse|faults] [--legend]
  SEED:   any integer; the same seed writes the same page;
  --size: the page (640 x 360 unless told); a cell is 160 x 90;
  --set:  which families: `reuse` (default) the changes a kept picture must follow or be painted
          again for: groups moved onto and off the view in steps or at once, by script or by
          animation; visibility and display on filtered and translucent groups and their
          children; a use moved after the shape it copies changed; and, for the whole page, a
          root viewBox panned, widened or aligned anew (preserveAspectRatio) by script, with and without
          anything behind. `faults`:
          the families whose faults lie outside the picture cache (a group brought to the front
          after a translucent one, filtered text moved, a blurred group's only child hidden,
          a motion along a closed path).
  --legend: prints each cell's box and what it holds.
Each change happens at a time from 0.3 s to 2.4 s; the page stands still from 2.5 s on.
"""
import random
import sys

CELL_W, CELL_H = 160, 90
COLOURS = ["#00a000", "#0000ff", "#ff0000", "#ff8000", "#800080", "#008080"]
FONT = 'font-family="DejaVu Sans"'


class Cell:
    """One cell: its markup in the page and in the twin, its definitions, and its timed script
    statements (ms, statement)."""

    def __init__(self, name):
        self.name = name
        self.markup = ""
        self.twin = ""
        self.defs = ""
        self.twin_defs = None  # the same as defs unless told
        self.steps = []


def el(i):
    return "document.getElementById('%s')" % i


def change_times(rng, n):
    # Consecutive frames (40 ms apart, as a ticker's interval) or spread over the play.
    if rng.random() < 0.5:
        t0 = rng.randrange(300, 2400 - 40 * n)
        return [t0 + 40 * k for k in range(n)]
    return sorted(rng.sample(range(300, 2400, 20), n))


def set_attr(rng, i, name, value):
    # setAttribute and setTrait reach the same property: both are drawn.
    if name in ("visibility", "display") and rng.random() < 0.5:
        return "%s.setTrait('%s', '%s')" % (el(i), name, value)
    return "%s.setAttribute('%s', '%s')" % (el(i), name, value)


def content(rng, p, colour):
    """A group's content in cell units: a text, shapes, or a use of a path of the cell's defs."""
    kind = rng.choice(["text", "shapes", "use"])
    if kind == "text":
        return kind, '<text x="6" y="55" %s font-size="30" fill="%s">NEWS %d</text>' % (FONT, colour, rng.randrange(10, 99)), ""
    if kind == "shapes":
        return kind, ('<rect x="10" y="15" width="90" height="55" rx="4" fill="%s"/>'
                      '<circle cx="120" cy="45" r="22" fill="#ffff00" stroke="#000000" stroke-width="2"/>' % colour), ""
    defs = '<path id="%ss" d="M 10 10 L 140 10 L 140 80 L 10 80 Z M 30 30 L 120 30 L 75 70 Z" fill="%s" fill-rule="evenodd"/>' % (p, colour)
    return kind, '<use xlink:href="#%ss"/>' % p, defs


def offview(rng, cx, cy, w, h):
    """A place of a cell's content wholly or partly outside the view, as an offset from its cell."""
    where = rng.choice(["right", "left", "above", "below", "partly-above", "partly-right"])
    return where, {
        "right": (w - cx + rng.randrange(0, 200), 0),
        "left": (-cx - 170 - rng.randrange(0, 200), 0),
        "above": (0, -cy - 100 - rng.randrange(0, 100)),
        "below": (0, h - cy + rng.randrange(0, 100)),
        "partly-above": (0, -cy - rng.randrange(30, 60)),
        "partly-right": (w - cx - rng.randrange(40, 100), 0),
    }[where]


def move(rng, p, cx, cy, w, h):
    """A group moved onto the view or off it, in steps or at once, by script or by animation."""
    colour = rng.choice(COLOURS)
    kind, inner, defs = content(rng, p, colour)
    where, off = offview(rng, cx, cy, w, h)
    onto = rng.random() < 0.7
    n = rng.choice([1, 1, 2, 3, 5, 8])
    # The places it takes, from first to last; a step lands anywhere between, the last at the end.
    ends = [off, (0, 0)] if onto else [(0, 0), off]
    path = [ends[0]]
    for k in range(1, n + 1):
        f = k / n
        path.append((round(ends[0][0] + (ends[1][0] - ends[0][0]) * f), round(ends[0][1] + (ends[1][1] - ends[0][1]) * f)))
    how = rng.choice(["script", "script", "smil"])
    c = Cell("move %s %s %s in %d steps by %s" % (kind, "onto" if onto else "off", where, n, how))
    c.defs = defs
    place = lambda d: "translate(%d,%d)" % (cx + d[0], cy + d[1])
    target = 'id="%s"' % p
    times = change_times(rng, n)
    if how == "script":
        c.markup = '<g %s transform="%s">%s</g>' % (target, place(path[0]), inner)
        c.steps = [(t, "%s.setAttribute('transform', '%s')" % (el(p), place(d))) for t, d in zip(times, path[1:])]
    else:
        # Discrete steps at the script's times: each value holds from its time to the next.
        t0, t1 = times[0], times[-1] + 40
        keys = [(t - t0) / (t1 - t0) for t in times]
        anim = ('<animateTransform attributeName="transform" type="translate" calcMode="discrete" begin="%.2fs" '
                'dur="%.2fs" values="%s" keyTimes="%s" fill="freeze"/>'
                % (t0 / 1000, (t1 - t0) / 1000, ";".join("%d,%d" % (cx + d[0], cy + d[1]) for d in path[1:]),
                   ";".join("%.4f" % k for k in keys)))
        c.markup = '<g %s transform="%s">%s%s</g>' % (target, place(path[0]), inner, anim)
    c.twin = '<g transform="%s">%s</g>' % (place(path[-1]), inner)
    return c


FILTERS = [
    '<filter id="{f}" x="-0.3" y="-0.3" width="1.6" height="1.6"><feGaussianBlur stdDeviation="3"/></filter>',
    '<filter id="{f}" x="-0.1" y="-0.1" width="1.4" height="1.4"><feOffset dx="6" dy="5"/></filter>',
]


def showing(rng, p, cx, cy, w, h):
    """visibility or display changed on a filtered or translucent group or on one of its children."""
    holder = rng.choice(["filter", "opacity"])
    target = rng.choice(["group", "child"])
    prop = rng.choice(["visibility", "visibility", "display"])
    off = "hidden" if prop == "visibility" else "none"
    on = "visible" if prop == "visibility" else "inline"
    # Hidden, shown, or hidden and shown again; from the start shown or hidden.
    seq = rng.choice([[off], [off, on], [off, on, off]])
    start_hidden = rng.random() < 0.25
    if start_hidden:
        seq = [on] + seq[:-1] if len(seq) > 1 else [on]
    first = off if start_hidden else on
    how = rng.choice(["script", "smil"])
    c = Cell("%s %s of %s group by %s: %s" % (prop, target, holder, how, ",".join([first] + seq)))
    a, b = rng.sample(COLOURS, 2)
    if holder == "filter":
        c.defs = rng.choice(FILTERS).format(f=p + "f")
        attr = 'filter="url(#%sf)"' % p
    else:
        attr = 'opacity="0.6"'
    tid = p if target == "group" else p + "a"
    times = change_times(rng, len(seq))

    def write(state, anims):
        ga = ' %s="%s"' % (prop, state) if target == "group" and state != on else ""
        ca = ' %s="%s"' % (prop, state) if target == "child" and state != on else ""
        ganim = anims if target == "group" else ""
        canim = anims if target == "child" else ""
        return ('<g id="%s" %s transform="translate(%d,%d)"%s>%s<rect id="%sa" x="15" y="15" width="70" height="55" '
                'fill="%s"%s>%s</rect><circle cx="115" cy="45" r="25" fill="%s"/></g>'
                % (p, attr, cx, cy, ga, ganim, p, a, ca, canim, b))

    if how == "script":
        c.markup = write(first, "")
        c.steps = [(t, set_attr(rng, tid, prop, v)) for t, v in zip(times, seq)]
    else:
        sets = "".join('<set attributeName="%s" to="%s" begin="%.2fs" fill="freeze"/>' % (prop, v, t / 1000)
                       for t, v in zip(times, seq))
        c.markup = write(first, sets)
    c.twin = write(seq[-1], "")
    return c


def use_after_change(rng, p, cx, cy, w, h):
    """A use of a shape moved or turned after the shape changed, or the other way round."""
    colour, other = rng.sample(COLOURS, 2)
    pts0 = "20,10 60,10 40,70"
    pts1 = rng.choice(["5,5 150,5 150,85 5,85", "10,40 80,5 150,40 80,85", "0,0 70,10 40,88"])
    moves = rng.choice(["translate(%d,%d)" % (cx + rng.randrange(-30, 30), cy - rng.randrange(0, 60)),
                        "translate(%d,%d) rotate(%d 80 45)" % (cx, cy, rng.randrange(-30, 30)),
                        "translate(%d,%d)" % (cx, cy - 50)])
    first = "translate(%d,%d)" % (cx, cy - 45)
    order = rng.choice(["shape-then-use", "use-then-shape", "fill-then-use"])
    c = Cell("use after change: %s, to %s" % (order, moves))
    t = change_times(rng, 2)
    shape_step = ("%s.setAttribute('points', '%s')" % (el(p + "s"), pts1) if order != "fill-then-use"
                  else "%s.setAttribute('fill', '%s')" % (el(p + "s"), other))
    use_step = "%s.setAttribute('transform', '%s')" % (el(p), moves)
    c.steps = list(zip(t, [use_step, shape_step] if order == "use-then-shape" else [shape_step, use_step]))
    c.defs = '<polygon id="%ss" points="%s" fill="%s"/>' % (p, pts0, colour)
    c.twin_defs = '<polygon points="%s" fill="%s"/>' % (pts1 if order != "fill-then-use" else pts0,
                                                        other if order == "fill-then-use" else colour)
    c.twin_defs = c.twin_defs.replace("<polygon ", '<polygon id="%ss" ' % p)
    c.markup = '<use id="%s" xlink:href="#%ss" transform="%s"/>' % (p, p, first)
    c.twin = '<use xlink:href="#%ss" transform="%s"/>' % (p, moves)
    return c


def front_after_translucent(rng, p, cx, cy, w, h):
    """A group brought to the front, right after a translucent group at the root."""
    colour = rng.choice(COLOURS)
    how = rng.choice(["append", "insert-null", "remove-append"])
    c = Cell("to the front after a translucent group by %s" % how)
    c.markup = ('<g id="%s"><rect x="%d" y="%d" width="60" height="60" fill="%s"/></g>'
                '<g opacity="0.7"><rect x="%d" y="%d" width="60" height="60" fill="#808080"/></g>'
                % (p, cx + 20, cy + 15, colour, cx + 60, cy + 25))
    stmt = {"append": "document.documentElement.appendChild(%s)",
            "insert-null": "document.documentElement.insertBefore(%s, null)",
            "remove-append": "var n = %s; n.parentNode.removeChild(n); document.documentElement.appendChild(n)"}[how]
    c.steps = [(change_times(rng, 1)[0], stmt % el(p))]
    c.twin = ('<g opacity="0.7"><rect x="%d" y="%d" width="60" height="60" fill="#808080"/></g>'
              '<g><rect x="%d" y="%d" width="60" height="60" fill="%s"/></g>'
              % (cx + 60, cy + 25, cx + 20, cy + 15, colour))
    return c


def filtered_text(rng, p, cx, cy, w, h):
    """A text with a blur, its own or its group's, moved by x."""
    own = rng.random() < 0.5
    x0, x1 = rng.choice([(60, 5), (5, 60), (30, 0)])
    c = Cell("filtered text (%s) moved by x from %d to %d" % ("own" if own else "group", x0, x1))
    c.defs = FILTERS[0].format(f=p + "f")
    f = 'filter="url(#%sf)"' % p

    def write(x, i):
        t = '<text %s x="%d" y="55" %s font-size="26" fill="#0000ff"%s>SALE 50%%</text>' % (i, x, FONT, " " + f if own else "")
        return '<g transform="translate(%d,%d)"%s>%s</g>' % (cx, cy, "" if own else " " + f, t)

    c.markup = write(x0, 'id="%s"' % p)
    c.steps = [(change_times(rng, 1)[0], "%s.setAttribute('x', '%d')" % (el(p), x1))]
    c.twin = write(x1, "")
    return c


def only_child_hidden(rng, p, cx, cy, w, h):
    """The only child of a blurred group hidden."""
    c = Cell("only child of a blurred group hidden")
    c.defs = FILTERS[0].format(f=p + "f")
    c.markup = ('<g filter="url(#%sf)" transform="translate(%d,%d)"><rect id="%s" x="30" y="20" width="90" height="50" '
                'fill="#00a000"/></g>' % (p, cx, cy, p))
    c.steps = [(change_times(rng, 1)[0], "%s.setAttribute('visibility', 'hidden')" % el(p))]
    c.twin = ""
    return c


def closed_motion(rng, p, cx, cy, w, h):
    """A motion along a path closed by Z, frozen part way along its closing segment."""
    c = Cell("motion along a closed path, ended on its closing segment")
    # M 10,10 L 130,10 L 130,70 Z: lengths 120, 60, 134.16 (the closing one).
    segs = [((10, 10), (130, 10)), ((130, 10), (130, 70)), ((130, 70), (10, 10))]
    lens = [((b[0] - a[0]) ** 2 + (b[1] - a[1]) ** 2) ** 0.5 for a, b in segs]
    total = sum(lens)
    frac = rng.uniform(0.75, 0.95)
    s = frac * total
    for (a, b), l in zip(segs, lens):
        if s <= l:
            pt = (a[0] + (b[0] - a[0]) * s / l, a[1] + (b[1] - a[1]) * s / l)
            break
        s -= l
    dur = 2.0
    how = rng.choice(["path", "mpath"])
    d = "M 10,10 L 130,10 L 130,70 Z"
    if how == "mpath":
        c.defs = '<path id="%sp" d="%s"/>' % (p, d)
        motion = '<animateMotion begin="0.2s" dur="%.1fs" end="%.3fs" fill="freeze"><mpath xlink:href="#%sp"/></animateMotion>' % (dur, 0.2 + dur * frac, p)
    else:
        motion = '<animateMotion path="%s" begin="0.2s" dur="%.1fs" end="%.3fs" fill="freeze"/>' % (d, dur, 0.2 + dur * frac)
    c.markup = '<g transform="translate(%d,%d)"><rect x="-8" y="-8" width="16" height="16" fill="#ff0000">%s</rect></g>' % (cx, cy, motion)
    c.twin = '<g transform="translate(%d,%d)"><rect x="%.2f" y="%.2f" width="16" height="16" fill="#ff0000"/></g>' % (cx, cy, pt[0] - 8, pt[1] - 8)
    return c


SETS = {"reuse": [move, move, showing, showing, use_after_change],
        "faults": [front_after_translucent, filtered_text, only_child_hidden, closed_motion]}


def write(seed, w, h, which, legend):
    rng = random.Random(seed)
    families = SETS[which]
    # The whole page: a root viewBox panned or widened by script (uncovering what lay beyond the
    # first view, where cells wait), and whether anything lies behind the cells.
    pan = which == "reuse" and rng.random() < 0.5
    behind = rng.random() < 0.6
    cols, rows = w // CELL_W + (1 if pan else 0), h // CELL_H + (1 if pan else 0)
    cells = []
    for i in range(cols * rows):
        cx, cy = (i % cols) * CELL_W, (i // cols) * CELL_H
        c = rng.choice(families)(rng, "c%d" % i, cx, cy, w, h)
        cells.append((cx, cy, c))
        if legend:
            print("%d %d %d %d %s" % (cx, cy, CELL_W, CELL_H, c.name))
    root_steps, vb_first, vb_last = [], "0 0 %d %d" % (w, h), "0 0 %d %d" % (w, h)
    par_last = None
    if pan:
        dx, dy = rng.choice([(CELL_W, 0), (0, CELL_H), (CELL_W // 2, CELL_H), (CELL_W, CELL_H)])
        kind = rng.choice(["pan", "pan-rect-trait", "widen", "align"])
        vb_last = ("%d %d %d %d" % (dx, dy, w, h) if kind != "widen" else "0 0 %d %d" % (w + CELL_W, h + CELL_H))
        t = change_times(rng, 1)[0]
        if kind == "align":
            # A narrower viewBox, centred, then aligned to one side: what lay beside it moves
            # into view.
            vb_first = vb_last = "0 0 %d %d" % (w - CELL_W, h)
            par_last = rng.choice(["xMinYMid meet", "xMaxYMid meet"])
            stmt = "document.documentElement.setAttribute('preserveAspectRatio', '%s')" % par_last
        elif kind == "pan-rect-trait":
            x, y, vw, vh = vb_last.split()
            stmt = ("var r = document.documentElement.createSVGRect(); r.x = %s; r.y = %s; r.width = %s; r.height = %s; "
                    "document.documentElement.setRectTrait('viewBox', r)" % (x, y, vw, vh))
        else:
            stmt = "document.documentElement.setAttribute('viewBox', '%s')" % vb_last
        root_steps.append((t, stmt))
        if legend:
            print("0 0 %d %d page: viewBox %s to %s by %s at %d ms" % (w, h, vb_first, vb_last if not par_last else par_last, kind, t))
    if legend and not behind:
        print("0 0 %d %d page: nothing behind the cells" % (w, h))

    def page(vb, par, body, defs, script):
        out = ['<?xml version="1.0" encoding="UTF-8"?>\n<svg xmlns="http://www.w3.org/2000/svg" '
               'xmlns:xlink="http://www.w3.org/1999/xlink" version="1.2" baseProfile="tiny" width="%d" height="%d" '
               'viewBox="%s"%s>\n' % (w, h, vb, ' preserveAspectRatio="%s"' % par if par else "")]
        if defs:
            out.append("<defs>%s</defs>\n" % "".join(defs))
        if behind:
            out.append('<rect x="-1000" y="-1000" width="%d" height="%d" fill="#ffffff"/>\n' % (w + 3000, h + 3000))
        # Keeps the page playing once its last change is made.
        out.append('<g><set attributeName="visibility" to="visible" begin="0s" dur="60s"/></g>\n')
        out.extend(body)
        if script:
            out.append('<script type="application/ecmascript"><![CDATA[\n%s\n]]></script>\n' % "\n".join(script))
        out.append("</svg>\n")
        return "".join(out)

    steps = sorted([s for _, _, c in cells for s in c.steps] + root_steps)
    script = ["setTimeout(function () { %s; }, %d);" % (s, t) for t, s in steps]
    with open("doc.svg", "w") as f:
        f.write(page(vb_first, None, ["<!-- %s -->%s\n" % (c.name, c.markup) for _, _, c in cells],
                     [c.defs for _, _, c in cells if c.defs], script))
    with open("twin.svg", "w") as f:
        f.write(page(vb_last, par_last, ["<!-- %s -->%s\n" % (c.name, c.twin) for _, _, c in cells],
                     [c.twin_defs if c.twin_defs is not None else c.defs for _, _, c in cells
                      if c.defs or c.twin_defs], []))


if __name__ == "__main__":
    args = sys.argv[1:]
    if not args or not args[0].lstrip("-").isdigit():
        sys.exit(__doc__)
    seed, w, h, which = int(args[0]), 640, 360, "reuse"
    if "--size" in args:
        i = args.index("--size")
        w, h = int(args[i + 1]), int(args[i + 2])
    if "--set" in args:
        which = args[args.index("--set") + 1]
        if which not in SETS:
            sys.exit(__doc__)
    write(seed, w, h, which, "--legend" in args)
