# Writes doc.svg as a hostile author would: one path of 1,000,000 line segments between random
# points of the frame (each crossing thousands of the others), stroked, under a box drawn after
# it. The same numbers every run.
import random
random.seed(7)
with open("doc.svg", "w") as f:
    f.write('<svg xmlns="http://www.w3.org/2000/svg" version="1.2" baseProfile="tiny" width="640" height="360" '
            'viewBox="0 0 640 360">\n')
    f.write('  <rect width="640" height="360" fill="#204080"/>\n')
    f.write('  <path id="scribble" fill="none" stroke="#ff0000" stroke-width="1" d="M 320 180')
    for _ in range(999999):
        f.write(" L %d %d" % (random.randrange(640), random.randrange(360)))
    f.write('"/>\n')
    f.write('  <rect x="420" y="90" width="120" height="80" fill="#00c000"/>\n')
    f.write('</svg>\n')
