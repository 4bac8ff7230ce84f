# Writes twenty different 4096 x 4096 PNG pictures (each at the per-picture pixel cap, about
# 100 KB encoded, 64 MiB decoded) and doc.svg, which shows them all as small thumbnails: what a
# hostile author, or a careless one, puts on one page. An argument gives another count (the short
# form of the case shows nine, just past the budget).
import subprocess
import sys
count = int(sys.argv[1]) if len(sys.argv) > 1 else 20
cells = []
for i in range(count):
    colour = "0x%02x%02x%02x" % (40 + 10 * i, 200 - 5 * i, 60 + 8 * i)
    subprocess.run(["ffmpeg", "-loglevel", "error", "-y", "-f", "lavfi", "-i", "color=c=%s:s=4096x4096" % colour,
                    "-frames:v", "1", "p%02d.png" % i], check=True)
    x, y = 10 + (i % 5) * 125, 10 + (i // 5) * 85
    cells.append('  <image x="%d" y="%d" width="120" height="80" preserveAspectRatio="none" xlink:href="p%02d.png"/>'
                 % (x, y, i))
with open("doc.svg", "w") as f:
    f.write('<svg xmlns="http://www.w3.org/2000/svg" xmlns:xlink="http://www.w3.org/1999/xlink" version="1.2" '
            'baseProfile="tiny" width="640" height="360" viewBox="0 0 640 360">\n')
    f.write('  <rect width="640" height="360" fill="#204080"/>\n')
    f.write("\n".join(cells) + "\n")
    f.write('</svg>\n')
