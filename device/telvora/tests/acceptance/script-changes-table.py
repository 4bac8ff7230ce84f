#!/usr/bin/env python3
"""Writes doc.svg, a grid of cells each of which a script changes while it plays, and twin.svg,
the same grid written with the values the script leaves, for the `twin` directive.

Usage: script-changes-table.py seed|all|inherit|fresh|groups|viewbox [--legend]
  seed:    the rows of a short case, changes in consecutive frames, on a 640 x 360 page;
  all:     every row, changes in consecutive frames and far apart, on a 1280 x 720 page;
  inherit: the rows of inherited properties and filter regions, on a 640 x 360 page;
  fresh:   the rows of incremental paths outside the cache groups (shapes with nothing to draw,
           filtered groups, text fill animations, traits taken back), on a 640 x 360 page;
  groups:  the rows of changes to groups whose picture is kept (a group's transform to and from
           a rotation or scale, its clip taken away or switched, a use of a changed shape
           moved), both timings, on a 640 x 360 page with nothing behind the cells;
  viewbox: every row's final cell, still, under a root whose viewBox and preserveAspectRatio
           the script changes.
A row is (name, first markup, steps, last markup): the markup of one 80 x 72 cell, whose ids
carry the cell's prefix `{p}`; the steps are script statements, run one after the other at the
timing's times; the last markup is what the cell must show once they ran.
"""
import sys

CELL_W, CELL_H = 80, 72
# The times of the steps: consecutive frames at 50 frames a second, or far apart.
TIMINGS = {"next": [1.0, 1.02, 1.04, 1.06], "far": [1.0, 1.6, 2.2, 2.8]}

G = "#00a000"
B = "#0000ff"
O = "#ff8000"


def el(p):
    return "document.getElementById('%s')" % p


def sa(name, value, sub=""):
    return "%s.setAttribute('%s', '%s')" % (el("{p}" + sub), name, value)


ROWS = [
    ("circle-r-twice", '<circle id="{p}" cx="40" cy="36" r="20" fill="%s"/>' % G,
     [sa("r", "30"), sa("r", "12")], '<circle cx="40" cy="36" r="12" fill="%s"/>' % G),
    ("circle-fill-twice", '<circle id="{p}" cx="40" cy="36" r="25" fill="%s"/>' % G,
     [sa("fill", B), sa("fill", O)], '<circle cx="40" cy="36" r="25" fill="%s"/>' % O),
    ("rect-width-0-back", '<rect id="{p}" x="5" y="10" width="60" height="40" fill="%s"/>' % G,
     [sa("width", "0"), sa("width", "30")], '<rect x="5" y="10" width="30" height="40" fill="%s"/>' % G),
    ("rect-width-small-back", '<rect id="{p}" x="5" y="10" width="70" height="40" fill="%s"/>' % G,
     [sa("width", "5"), sa("width", "45")], '<rect x="5" y="10" width="45" height="40" fill="%s"/>' % G),
    ("rect-width-negative-back", '<rect id="{p}" x="5" y="10" width="60" height="40" fill="%s"/>' % G,
     [sa("width", "-5"), sa("width", "50")], '<rect x="5" y="10" width="50" height="40" fill="%s"/>' % G),
    ("rect-width-empty-back", '<rect id="{p}" x="5" y="10" width="60" height="40" fill="%s"/>' % G,
     [sa("width", ""), sa("width", "40")], '<rect x="5" y="10" width="40" height="40" fill="%s"/>' % G),
    ("rect-stroke-width", '<rect id="{p}" x="8" y="10" width="60" height="40" fill="%s" stroke="#000" stroke-width="3"/>' % G,
     [sa("width", "30"), sa("width", "50")],
     '<rect x="8" y="10" width="50" height="40" fill="%s" stroke="#000" stroke-width="3"/>' % G),
    ("rect-rounded", '<rect id="{p}" x="8" y="10" width="60" height="40" rx="2" fill="%s"/>' % G,
     [sa("rx", "15"), sa("width", "40")], '<rect x="8" y="10" width="40" height="40" rx="15" fill="%s"/>' % G),
    ("rect-rotate", '<rect id="{p}" x="20" y="16" width="40" height="40" fill="%s"/>' % G,
     [sa("transform", "rotate(20 40 36)"), sa("transform", "rotate(45 40 36)")],
     '<rect x="20" y="16" width="40" height="40" fill="%s" transform="rotate(45 40 36)"/>' % G),
    ("rect-scale", '<rect id="{p}" x="10" y="10" width="60" height="50" fill="%s"/>' % G,
     [sa("transform", "scale(0.5)"), sa("transform", "scale(0.8)")],
     '<rect x="10" y="10" width="60" height="50" fill="%s" transform="scale(0.8)"/>' % G),
    ("line-x2-after-stroke", '<line id="{p}" x1="5" y1="36" x2="70" y2="36" stroke="%s" stroke-width="6"/>' % G,
     [sa("stroke", B), sa("x2", "30")],
     '<line x1="5" y1="36" x2="30" y2="36" stroke="%s" stroke-width="6"/>' % B),
    ("polyline-points", '<polyline id="{p}" points="5,60 40,10 75,60" fill="none" stroke="%s" stroke-width="4"/>' % G,
     [sa("points", "5,10 40,60 75,10"), sa("points", "5,36 75,36 40,60")],
     '<polyline points="5,36 75,36 40,60" fill="none" stroke="%s" stroke-width="4"/>' % G),
    ("polygon-points", '<polygon id="{p}" points="5,60 40,10 75,60" fill="%s"/>' % G,
     [sa("points", "5,10 40,60 75,10"), sa("points", "10,10 30,10 30,60")],
     '<polygon points="10,10 30,10 30,60" fill="%s"/>' % G),
    ("path-d-twice", '<path id="{p}" d="M5 60 L40 10 L75 60 Z" fill="%s"/>' % G,
     [sa("d", "M5 10 L40 60 L75 10 Z"), sa("d", "M10 10 H60 V30 H10 Z")],
     '<path d="M10 10 H60 V30 H10 Z" fill="%s"/>' % G),
    ("path-d-nothing-then-triangle", '<path id="{p}" d="M10 10 H60 V60 H10 Z" fill="%s"/>' % G,
     [sa("d", "M10 10"), sa("d", "M5 60 L40 10 L75 60 Z")], '<path d="M5 60 L40 10 L75 60 Z" fill="%s"/>' % G),
    ("ellipse-rx", '<ellipse id="{p}" cx="40" cy="36" rx="35" ry="20" fill="%s"/>' % G,
     [sa("rx", "10"), sa("rx", "25")], '<ellipse cx="40" cy="36" rx="25" ry="20" fill="%s"/>' % G),
    ("text-fill", '<text id="{p}" x="5" y="50" font-family="DejaVu Sans" font-size="36" fill="%s">Ab</text>' % G,
     [sa("fill", B), sa("fill", O)],
     '<text x="5" y="50" font-family="DejaVu Sans" font-size="36" fill="%s">Ab</text>' % O),
    ("text-content", '<text id="{p}" x="5" y="50" font-family="DejaVu Sans" font-size="36" fill="%s">Ab</text>' % G,
     ["%s.textContent = 'XY'" % el("{p}"), "%s.textContent = 'k'" % el("{p}")],
     '<text x="5" y="50" font-family="DejaVu Sans" font-size="36" fill="%s">k</text>' % G),
    ("use-of-changed-circle",
     '<defs><circle id="{p}" cx="20" cy="20" r="15" fill="%s"/></defs>'
     '<use xlink:href="#{p}"/><use xlink:href="#{p}" x="40" y="30"/>' % G,
     [sa("r", "8"), sa("fill", B)],
     '<circle cx="20" cy="20" r="8" fill="%s"/><circle cx="60" cy="50" r="8" fill="%s"/>' % (B, B)),
    ("visibility-hidden-changed-shown", '<circle id="{p}" cx="40" cy="36" r="30" fill="%s"/>' % G,
     [sa("visibility", "hidden"), sa("r", "15"), sa("visibility", "visible"), sa("fill", B)],
     '<circle cx="40" cy="36" r="15" fill="%s"/>' % B),
    ("display-none-changed-back", '<rect id="{p}" x="5" y="10" width="60" height="40" fill="%s"/>' % G,
     [sa("display", "none"), sa("width", "20"), sa("display", "inline"), sa("height", "60")],
     '<rect x="5" y="10" width="20" height="60" fill="%s"/>' % G),
    ("fill-none-and-back", '<rect id="{p}" x="5" y="10" width="60" height="40" fill="%s"/>' % G,
     [sa("fill", "none"), sa("fill", B)], '<rect x="5" y="10" width="60" height="40" fill="%s"/>' % B),
    ("stroke-width-0-and-back", '<circle id="{p}" cx="40" cy="36" r="20" fill="none" stroke="%s" stroke-width="6"/>' % G,
     [sa("stroke-width", "0"), sa("stroke-width", "10")],
     '<circle cx="40" cy="36" r="20" fill="none" stroke="%s" stroke-width="10"/>' % G),
    ("circle-r-0-and-back", '<circle id="{p}" cx="40" cy="36" r="20" fill="%s"/>' % G,
     [sa("r", "0"), sa("r", "28")], '<circle cx="40" cy="36" r="28" fill="%s"/>' % G),
    ("gradient-stop-color",
     '<defs><linearGradient id="{p}g"><stop offset="0" stop-color="#ff0000"/>'
     '<stop id="{p}" offset="1" stop-color="#00ff00"/></linearGradient></defs>'
     '<rect x="5" y="10" width="70" height="50" fill="url(#{p}g)"/>',
     [sa("stop-color", "#0000ff"), sa("stop-color", "#ffff00")],
     '<defs><linearGradient id="{p}h"><stop offset="0" stop-color="#ff0000"/>'
     '<stop offset="1" stop-color="#ffff00"/></linearGradient></defs>'
     '<rect x="5" y="10" width="70" height="50" fill="url(#{p}h)"/>'),
    ("gradient-rect-width",
     '<defs><linearGradient id="{p}g"><stop offset="0" stop-color="#ff0000"/>'
     '<stop offset="1" stop-color="#0000ff"/></linearGradient></defs>'
     '<rect id="{p}" x="5" y="10" width="70" height="50" fill="url(#{p}g)"/>',
     [sa("width", "30"), sa("width", "50")],
     '<defs><linearGradient id="{p}h"><stop offset="0" stop-color="#ff0000"/>'
     '<stop offset="1" stop-color="#0000ff"/></linearGradient></defs>'
     '<rect x="5" y="10" width="50" height="50" fill="url(#{p}h)"/>'),
    ("clip-path-contents",
     '<defs><clipPath id="{p}c"><rect id="{p}" x="0" y="0" width="60" height="72"/></clipPath></defs>'
     '<circle cx="40" cy="36" r="30" fill="%s" clip-path="url(#{p}c)"/>' % G,
     [sa("width", "20"), sa("width", "40")],
     '<defs><clipPath id="{p}d"><rect x="0" y="0" width="40" height="72"/></clipPath></defs>'
     '<circle cx="40" cy="36" r="30" fill="%s" clip-path="url(#{p}d)"/>' % G),
    ("clip-path-removed",
     '<defs><clipPath id="{p}c"><rect x="0" y="0" width="40" height="72"/></clipPath></defs>'
     '<circle id="{p}" cx="40" cy="36" r="30" fill="%s" clip-path="url(#{p}c)"/>' % G,
     ["%s.removeAttribute('clip-path')" % el("{p}")],
     '<circle cx="40" cy="36" r="30" fill="%s"/>' % G),
    ("child-of-clipped-group",
     '<defs><clipPath id="{p}c"><rect x="0" y="0" width="70" height="60"/></clipPath></defs>'
     '<g clip-path="url(#{p}c)"><circle id="{p}" cx="40" cy="36" r="30" fill="%s"/></g>' % G,
     [sa("r", "15"), sa("fill", B)],
     '<defs><clipPath id="{p}d"><rect x="0" y="0" width="70" height="60"/></clipPath></defs>'
     '<g clip-path="url(#{p}d)"><circle cx="40" cy="36" r="15" fill="%s"/></g>' % B),
    ("child-of-filtered-group",
     '<defs><filter id="{p}f" x="0" y="0" width="1" height="1"><feOffset dx="4" dy="4"/></filter></defs>'
     '<g filter="url(#{p}f)"><rect x="0" y="0" width="80" height="72" fill="#ffffff"/>'
     '<circle id="{p}" cx="36" cy="32" r="25" fill="%s"/></g>' % G,
     [sa("r", "12"), sa("fill", B)],
     '<defs><filter id="{p}e" x="0" y="0" width="1" height="1"><feOffset dx="4" dy="4"/></filter></defs>'
     '<g filter="url(#{p}e)"><rect x="0" y="0" width="80" height="72" fill="#ffffff"/>'
     '<circle cx="36" cy="32" r="12" fill="%s"/></g>' % B),
    ("child-of-opacity-animated-group",
     '<g opacity="1"><animate attributeName="opacity" begin="0.5s" dur="2.2s" values="1;0.4;0.7" fill="freeze"/>'
     '<circle id="{p}" cx="40" cy="36" r="30" fill="%s"/></g>' % G,
     [sa("r", "15"), sa("fill", B)],
     '<g opacity="0.7"><circle cx="40" cy="36" r="15" fill="%s"/></g>' % B),
    ("child-of-transform-animated-group",
     '<g><animateTransform attributeName="transform" type="translate" begin="0.5s" dur="2.2s" '
     'values="0 0;10 5;5 10" fill="freeze"/><circle id="{p}" cx="35" cy="30" r="25" fill="%s"/></g>' % G,
     [sa("r", "12"), sa("fill", B)],
     '<g transform="translate(5 10)"><circle cx="35" cy="30" r="12" fill="%s"/></g>' % B),
    ("script-after-smil-width",
     '<rect id="{p}" x="5" y="10" width="60" height="40" fill="%s">'
     '<animate attributeName="width" begin="0s" dur="0.5s" from="10" to="70" fill="remove"/></rect>' % G,
     [sa("width", "30"), sa("width", "20")], '<rect x="5" y="10" width="20" height="40" fill="%s"/>' % G),
    ("script-after-smil-fill",
     '<circle id="{p}" cx="40" cy="36" r="25" fill="%s">'
     '<animate attributeName="fill" begin="0s" dur="0.5s" from="#ff0000" to="#ffff00" fill="remove"/></circle>' % G,
     [sa("fill", B), sa("fill", O)], '<circle cx="40" cy="36" r="25" fill="%s"/>' % O),
    ("group-opacity", '<g id="{p}" opacity="1"><rect x="5" y="10" width="60" height="50" fill="%s"/></g>' % G,
     [sa("opacity", "0.5"), sa("opacity", "0.2")],
     '<g opacity="0.2"><rect x="5" y="10" width="60" height="50" fill="%s"/></g>' % G),
    ("append-child", '<g id="{p}"><rect x="5" y="5" width="30" height="30" fill="%s"/></g>' % G,
     ["var c = document.createElementNS('http://www.w3.org/2000/svg', 'circle'); c.setAttribute('cx', '55'); "
      "c.setAttribute('cy', '50'); c.setAttribute('r', '15'); c.setAttribute('fill', '%s'); "
      "%s.appendChild(c)" % (B, el("{p}")),
      "%s.lastChild.setAttribute('r', '10')" % el("{p}")],
     '<g><rect x="5" y="5" width="30" height="30" fill="%s"/><circle cx="55" cy="50" r="10" fill="%s"/></g>' % (G, B)),
    ("remove-child", '<g id="{p}"><rect x="5" y="5" width="30" height="30" fill="%s"/>'
     '<circle id="{p}c" cx="55" cy="50" r="15" fill="%s"/></g>' % (G, B),
     ["%s.setAttribute('r', '10')" % el("{p}c"), "%s.removeChild(%s)" % (el("{p}"), el("{p}c"))],
     '<g><rect x="5" y="5" width="30" height="30" fill="%s"/></g>' % G),
    ("insert-before", '<g id="{p}"><rect id="{p}a" x="5" y="5" width="50" height="50" fill="%s"/></g>' % G,
     ["var c = document.createElementNS('http://www.w3.org/2000/svg', 'rect'); c.setAttribute('x', '25'); "
      "c.setAttribute('y', '20'); c.setAttribute('width', '50'); c.setAttribute('height', '50'); "
      "c.setAttribute('fill', '%s'); %s.insertBefore(c, %s)" % (B, el("{p}"), el("{p}a")),
      "%s.setAttribute('width', '40')" % el("{p}a")],
     '<g><rect x="25" y="20" width="50" height="50" fill="%s"/><rect x="5" y="5" width="40" height="50" fill="%s"/></g>'
     % (B, G)),
    ("reparent", '<g id="{p}a" fill="%s"><circle id="{p}" cx="20" cy="36" r="15"/></g>'
     '<g id="{p}b" fill="%s" transform="translate(40 0)"></g>' % (G, B),
     ["%s.appendChild(%s)" % (el("{p}b"), el("{p}")), sa("r", "10")],
     '<g fill="%s"></g><g fill="%s" transform="translate(40 0)"><circle cx="20" cy="36" r="10"/></g>' % (G, B)),
    ("trait-setters",
     '<circle id="{p}" cx="40" cy="36" r="20" fill="%s"/>' % G,
     ["%s.setFloatTrait('r', 30)" % el("{p}"),
      "%s.setRGBColorTrait('fill', document.documentElement.createSVGRGBColor(0, 0, 255))" % el("{p}"),
      "%s.setFloatTrait('r', 12)" % el("{p}"), "%s.setTrait('fill', '%s')" % (el("{p}"), O)],
     '<circle cx="40" cy="36" r="12" fill="%s"/>' % O),
    ("set-attribute-ns", '<ellipse id="{p}" cx="40" cy="36" rx="30" ry="20" fill="%s"/>' % G,
     ["%s.setAttributeNS(null, 'ry', '30')" % el("{p}"), "%s.setAttributeNS(null, 'ry', '10')" % el("{p}")],
     '<ellipse cx="40" cy="36" rx="30" ry="10" fill="%s"/>' % G),
    ("clip-circle-contents",
     '<defs><clipPath id="{p}c"><circle id="{p}" cx="40" cy="36" r="30"/></clipPath></defs>'
     '<rect x="0" y="0" width="80" height="72" fill="%s" clip-path="url(#{p}c)"/>' % G,
     [sa("r", "10"), sa("r", "20")],
     '<defs><clipPath id="{p}d"><circle cx="40" cy="36" r="20"/></clipPath></defs>'
     '<rect x="0" y="0" width="80" height="72" fill="%s" clip-path="url(#{p}d)"/>' % G),
    ("second-member-twice", '<circle cx="20" cy="20" r="15" fill="%s"/><circle id="{p}" cx="55" cy="50" r="15" fill="%s"/>'
     % (B, G), [sa("r", "8"), sa("cy", "30")],
     '<circle cx="20" cy="20" r="15" fill="%s"/><circle cx="55" cy="30" r="8" fill="%s"/>' % (B, G)),
    ("rect-height-negative-back", '<rect id="{p}" x="5" y="10" width="60" height="40" fill="%s" stroke="#000"/>' % G,
     [sa("height", "-1"), sa("height", "20")],
     '<rect x="5" y="10" width="60" height="20" fill="%s" stroke="#000"/>' % G),
]

# Rows whose faults lie outside the cache: a property an ancestor sets, taken back by
# removeAttribute, and a filter's region changed by script.
INHERIT = [
    ("remove-fill-under-group", '<g fill="%s"><circle id="{p}" cx="40" cy="36" r="25" fill="%s"/></g>' % (B, G),
     ["%s.removeAttribute('fill')" % el("{p}")], '<g fill="%s"><circle cx="40" cy="36" r="25"/></g>' % B),
    ("remove-stroke-width-under-group",
     '<g stroke-width="10"><circle id="{p}" cx="40" cy="36" r="22" fill="none" stroke="%s" stroke-width="2"/></g>' % G,
     ["%s.removeAttribute('stroke-width')" % el("{p}")],
     '<g stroke-width="10"><circle cx="40" cy="36" r="22" fill="none" stroke="%s"/></g>' % G),
    ("filter-region-width",
     '<defs><filter id="{p}" x="0" y="0" width="0.5" height="1"><feFlood flood-color="%s"/></filter></defs>'
     '<rect x="5" y="10" width="70" height="50" fill="#ff0000" filter="url(#{p})"/>' % G,
     [sa("width", "1")],
     '<defs><filter id="{p}e" x="0" y="0" width="1" height="1"><feFlood flood-color="%s"/></filter></defs>'
     '<rect x="5" y="10" width="70" height="50" fill="#ff0000" filter="url(#{p}e)"/>' % G),
]

# Rows of incremental paths outside the cache groups: a half-transparent stroked shape with
# nothing to draw before a group, filtered groups whose content changes, a text's fill animated
# and removed, traits set and then taken back by removeAttribute. Steps may be empty: the first
# markup then changes by itself (an animation that ends) or not at all.
FRESH = [
    ("empty-stroked-rect-opacity-then-group",
     '<rect x="5" y="5" width="0" height="30" stroke="#000" stroke-width="4" opacity="0.5"/>'
     '<g><rect id="{p}" x="10" y="10" width="60" height="50" fill="%s"/></g>' % B,
     [sa("width", "40")],
     '<rect x="10" y="10" width="40" height="50" fill="%s"/>' % B),
    ("empty-stroked-polygon-opacity-then-use",
     '<defs><rect id="{p}" width="50" height="40" fill="%s"/></defs>'
     '<polygon points="" stroke="#000" stroke-width="4" opacity="0.5"/><use xlink:href="#{p}" x="10" y="10"/>' % B,
     [sa("height", "50")], '<rect x="10" y="10" width="50" height="50" fill="%s"/>' % B),
    ("stroked-rect-opacity-then-group",
     '<rect x="2" y="2" width="10" height="10" stroke="#000" stroke-width="2" opacity="0.5"/>'
     '<g><circle id="{p}" cx="45" cy="40" r="25" fill="%s"/></g>' % B,
     [sa("r", "20")],
     '<rect x="2" y="2" width="10" height="10" stroke="#000" stroke-width="2" opacity="0.5"/>'
     '<circle cx="45" cy="40" r="20" fill="%s"/>' % B),
    ("filtered-group-child-hidden",
     '<defs><filter id="{p}f"><feOffset dx="0" dy="0"/></filter></defs>'
     '<g filter="url(#{p}f)"><rect x="5" y="5" width="70" height="60" fill="#eeeeee"/>'
     '<g id="{p}"><rect x="15" y="15" width="30" height="30" fill="%s"/></g></g>' % O,
     [sa("display", "none")], '<rect x="5" y="5" width="70" height="60" fill="#eeeeee"/>'),
    ("filtered-group-child-moved",
     '<defs><filter id="{p}f"><feOffset dx="0" dy="0"/></filter></defs>'
     '<g filter="url(#{p}f)"><g id="{p}"><rect x="5" y="5" width="25" height="25" fill="%s"/></g></g>' % B,
     [sa("transform", "translate(45 35)")], '<rect x="50" y="40" width="25" height="25" fill="%s"/>' % B),
    ("filtered-group-text-moved",
     '<defs><filter id="{p}f"><feOffset dx="0" dy="0"/></filter></defs>'
     '<g filter="url(#{p}f)"><text id="{p}" x="2" y="30" font-family="DejaVu Sans" font-size="28" '
     'fill="%s">Ab</text></g>' % G,
     [sa("transform", "translate(30 35)")],
     '<text x="32" y="65" font-family="DejaVu Sans" font-size="28" fill="%s">Ab</text>' % G),
    ("filtered-group-rect-moved",
     '<defs><filter id="{p}f"><feOffset dx="0" dy="0"/></filter></defs>'
     '<g filter="url(#{p}f)"><rect id="{p}" x="5" y="5" width="25" height="25" fill="%s"/></g>' % G,
     [sa("transform", "translate(45 35)")], '<rect x="50" y="40" width="25" height="25" fill="%s"/>' % G),
    ("smil-set-text-fill-removed",
     '<text x="5" y="50" font-family="DejaVu Sans" font-size="36" fill="%s">Ab'
     '<set attributeName="fill" to="%s" begin="0.5s" dur="0.5s" fill="remove"/></text>' % (G, O), [],
     '<text x="5" y="50" font-family="DejaVu Sans" font-size="36" fill="%s">Ab</text>' % G),
    ("smil-animate-group-fill-removed",
     '<g fill="%s"><animateColor attributeName="fill" from="%s" to="%s" begin="0.5s" dur="0.5s" fill="remove"/>'
     '<text x="5" y="50" font-family="DejaVu Sans" font-size="36">Ab</text></g>' % (G, O, B), [],
     '<text x="5" y="50" font-family="DejaVu Sans" font-size="36" fill="%s">Ab</text>' % G),
    ("smil-text-fill-opacity-removed",
     '<text x="5" y="50" font-family="DejaVu Sans" font-size="36" fill="%s">Ab'
     '<animate attributeName="fill-opacity" from="0" to="0.3" begin="0.5s" dur="0.5s" fill="remove"/></text>' % G,
     [], '<text x="5" y="50" font-family="DejaVu Sans" font-size="36" fill="%s">Ab</text>' % G),
    ("smil-text-fill-to-base",
     '<text x="5" y="50" font-family="DejaVu Sans" font-size="36" fill="%s">Ab'
     '<set attributeName="fill" to="%s" begin="0.5s" dur="0.5s" fill="remove"/></text>' % (G, G), [],
     '<text x="5" y="50" font-family="DejaVu Sans" font-size="36" fill="%s">Ab</text>' % G),
    ("trait-fill-then-removed", '<rect id="{p}" x="5" y="10" width="60" height="50"/>',
     ["%s.setTrait('fill', '%s')" % (el("{p}"), O), "%s.removeAttribute('fill')" % el("{p}")],
     '<rect x="5" y="10" width="60" height="50"/>'),
    ("trait-inherited-fill-then-removed", '<g fill="%s"><rect id="{p}" x="5" y="10" width="60" height="50"/></g>' % B,
     ["%s.setTrait('fill', '%s')" % (el("{p}"), O), "%s.removeAttribute('fill')" % el("{p}")],
     '<g fill="%s"><rect x="5" y="10" width="60" height="50"/></g>' % B),
    ("trait-clip-path-then-removed",
     '<defs><clipPath id="{p}c"><rect x="0" y="0" width="30" height="72"/></clipPath></defs>'
     '<circle id="{p}" cx="40" cy="36" r="30" fill="%s"/>' % G,
     ["%s.setTrait('clip-path', 'url(#{p}c)')" % el("{p}"), "%s.removeAttribute('clip-path')" % el("{p}")],
     '<circle cx="40" cy="36" r="30" fill="%s"/>' % G),
]

SEED = ["circle-r-twice", "circle-fill-twice", "rect-width-0-back", "rect-stroke-width", "rect-rotate",
        "path-d-nothing-then-triangle", "text-fill", "use-of-changed-circle", "clip-path-removed",
        "child-of-clipped-group", "script-after-smil-width", "trait-setters"]


def cells(which):
    rows = {"seed": [r for r in ROWS if r[0] in SEED], "all": ROWS, "inherit": INHERIT, "fresh": FRESH,
            "groups": GROUPS}[which]
    timings = ["next", "far"] if which in ("all", "groups") else ["next"]
    return [(r, t) for t in timings for r in rows]


def finish(doc, twin, script):
    """Ends both pages, the script (with its interval) in doc.svg, and writes them."""
    # A running interval keeps the document from counting as finished once its last timeout ran.
    script.append("setInterval(function () {}, 1000);")
    doc.append('<script type="application/ecmascript"><![CDATA[\n%s\n]]></script>\n' % "\n".join(script))
    for parts, name in ((doc, "doc.svg"), (twin, "twin.svg")):
        parts.append("</svg>\n")
        with open(name, "w") as f:
            f.write("".join(parts))


def write(which, legend):
    width, height = (1280, 720) if which == "all" else (640, 360)
    cols = width // CELL_W
    head = ('<?xml version="1.0" encoding="UTF-8"?>\n<svg xmlns="http://www.w3.org/2000/svg" '
            'xmlns:xlink="http://www.w3.org/1999/xlink" version="1.2" baseProfile="tiny" width="%d" height="%d" '
            'viewBox="0 0 %d %d">\n' % ((width, height) * 2))
    if which != "groups":
        head += '<rect width="%d" height="%d" fill="#ffffff"/>\n' % (width, height)
    doc, twin, script = [head], [head], []
    for i, ((name, first, steps, last), timing) in enumerate(cells(which)):
        x, y = (i % cols) * CELL_W, (i // cols) * CELL_H
        if y + CELL_H > height:
            sys.exit("too many cells for the page")
        p = "c%d" % i
        if legend:
            print("%d %d %d %d %s %s" % (x, y, CELL_W, CELL_H, name, timing))
        where = '<g transform="translate(%d %d)">' % (x, y)
        doc.append("<!-- %s, %s -->%s%s</g>\n" % (name, timing, where, first.replace("{p}", p)))
        twin.append("<!-- %s -->%s%s</g>\n" % (name, where, last.replace("{p}", p)))
        for k, s in enumerate(steps):
            ms = int(round(TIMINGS[timing][k] * 1000))
            script.append("setTimeout(function () { %s; }, %d);" % (s.replace("{p}", p), ms))
    finish(doc, twin, script)


# --- Groups whose picture is kept -----------------------------------------------------------
# A change that moving or turning a kept picture cannot show: the picture is made again.

# A group's content: a rounded rectangle and a dot, no plain rectangle (which is painted directly).
RG = '<rect x="15" y="16" width="50" height="40" rx="3" fill="%s"/><circle cx="55" cy="26" r="8" fill="%s"/>' % (G, B)


def about_centre(t):
    return "translate(40 36) %s translate(-40 -36)" % t


CLIP_A = '<clipPath id="{p}%s"><rect x="0" y="0" width="40" height="72"/></clipPath>'
CLIP_B = '<clipPath id="{p}%s"><rect x="30" y="20" width="50" height="52"/></clipPath>'
GROUPS = [
    ("group-rotate-twice", '<g id="{p}">%s</g>' % RG,
     [sa("transform", "rotate(20 40 36)"), sa("transform", "rotate(45 40 36)")],
     '<g transform="rotate(45 40 36)">%s</g>' % RG),
    ("group-rotation-taken-away", '<g id="{p}" transform="rotate(30 40 36)">%s</g>' % RG,
     ["%s.removeAttribute('transform')" % el("{p}")], '<g>%s</g>' % RG),
    ("group-scale-up-down", '<g id="{p}">%s</g>' % RG,
     [sa("transform", about_centre("scale(1.4)")), sa("transform", about_centre("scale(0.6)"))],
     '<g transform="%s">%s</g>' % (about_centre("scale(0.6)"), RG)),
    ("group-scale-to-translation", '<g id="{p}" transform="%s">%s</g>' % (about_centre("scale(0.5)"), RG),
     [sa("transform", "translate(5 3)")], '<g transform="translate(5 3)">%s</g>' % RG),
    ("group-clip-removed", '<defs>%s</defs><g id="{p}" clip-path="url(#{p}c)">%s</g>' % (CLIP_A % "c", RG),
     ["%s.removeAttribute('clip-path')" % el("{p}")], '<g>%s</g>' % RG),
    ("group-clip-none", '<defs>%s</defs><g id="{p}" clip-path="url(#{p}c)">%s</g>' % (CLIP_A % "c", RG),
     [sa("clip-path", "none")], '<g>%s</g>' % RG),
    ("group-clip-switched", '<defs>%s%s</defs><g id="{p}" clip-path="url(#{p}c)">%s</g>'
     % (CLIP_A % "c", CLIP_B % "d", RG),
     [sa("clip-path", "url(#{p}d)")], '<defs>%s</defs><g clip-path="url(#{p}e)">%s</g>' % (CLIP_B % "e", RG)),
    ("group-clip-added", '<defs>%s</defs><g id="{p}">%s</g>' % (CLIP_B % "c", RG),
     [sa("clip-path", "url(#{p}c)")], '<defs>%s</defs><g clip-path="url(#{p}e)">%s</g>' % (CLIP_B % "e", RG)),
    ("use-moved-after-ref-change",
     '<defs><polygon id="{p}" points="5,5 30,5 30,30" fill="%s"/></defs><use id="{p}u" xlink:href="#{p}"/>' % G,
     [sa("points", "5,5 70,5 70,60"), "%s.setAttribute('x', '8')" % el("{p}u")],
     '<polygon points="13,5 78,5 78,60" fill="%s"/>' % G),
    ("use-rotated-after-ref-change",
     '<defs><rect id="{p}" x="30" y="26" width="20" height="20" fill="%s"/></defs><use id="{p}u" xlink:href="#{p}"/>' % G,
     [sa("width", "40") + "; " + sa("x", "20"), "%s.setAttribute('transform', 'rotate(30 40 36)')" % el("{p}u")],
     '<rect x="20" y="26" width="40" height="20" fill="%s" transform="rotate(30 40 36)"/>' % G),
]

# The root's changes of the `viewbox` page, each at its step time (the legend names none).
VIEWBOX_STEPS = [
    ("viewBox", "0 0 480 360"),  # narrower: drawn smaller and centred
    ("preserveAspectRatio", "xMinYMax meet"),
    ("viewBox", "80 40 320 180"),  # zoomed in on the middle
    ("preserveAspectRatio", "none"),
]


def write_viewbox(legend):
    width, height = 640, 360
    cols = width // CELL_W
    doc, twin = [], []
    final = {}
    for name, value in VIEWBOX_STEPS:
        final[name] = value
    for parts, attrs in ((doc, 'id="root" viewBox="0 0 %d %d"' % (width, height)),
                         (twin, 'viewBox="%s" preserveAspectRatio="%s"' % (final["viewBox"],
                                                                          final["preserveAspectRatio"]))):
        parts.append('<?xml version="1.0" encoding="UTF-8"?>\n<svg xmlns="http://www.w3.org/2000/svg" '
                     'xmlns:xlink="http://www.w3.org/1999/xlink" version="1.2" baseProfile="tiny" width="%d" '
                     'height="%d" %s>\n<rect width="%d" height="%d" fill="#ffffff"/>\n' % (width, height, attrs,
                                                                                            width, height))
    for i, (name, _, _, last) in enumerate(ROWS + GROUPS):
        x, y = (i % cols) * CELL_W, (i // cols) * CELL_H
        if y + CELL_H > height:
            break
        if legend:
            print("%d %d %d %d %s still" % (x, y, CELL_W, CELL_H, name))
        cell = '<!-- %s --><g transform="translate(%d %d)">%s</g>\n' % (name, x, y, last.replace("{p}", "c%d" % i))
        doc.append(cell)
        twin.append(cell)
    script = ["setTimeout(function () { document.getElementById('root').setAttribute('%s', '%s'); }, %d);"
              % (name, value, int(round(TIMINGS["far"][k] * 1000))) for k, (name, value) in enumerate(VIEWBOX_STEPS)]
    finish(doc, twin, script)


if __name__ == "__main__":
    if len(sys.argv) < 2 or sys.argv[1] not in ("seed", "all", "inherit", "fresh", "groups", "viewbox"):
        sys.exit(__doc__)
    if sys.argv[1] == "viewbox":
        write_viewbox("--legend" in sys.argv)
    else:
        write(sys.argv[1], "--legend" in sys.argv)
