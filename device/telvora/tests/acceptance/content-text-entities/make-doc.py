# Writes doc.svg as a hostile author would: one 50,000-character entity referenced 50,000 times
# in one text (2.5 G characters once expanded, from a 300 KB file), between a page, a box and a
# plain text that must still show.
chars, refs = 50000, 50000
with open("doc.svg", "w") as f:
    f.write('<?xml version="1.0" encoding="UTF-8"?>\n')
    f.write('<!DOCTYPE svg [\n<!ENTITY big "' + "W" * chars + '">\n]>\n')
    f.write('<svg xmlns="http://www.w3.org/2000/svg" version="1.2" baseProfile="tiny" width="640" height="360" '
            'viewBox="0 0 640 360">\n')
    f.write('  <rect width="640" height="360" fill="#204080"/>\n')
    f.write('  <text x="0" y="60" font-size="60" fill="#ff0000">' + "&big;" * refs + '</text>\n')
    f.write('  <rect x="420" y="90" width="120" height="80" fill="#00c000"/>\n')
    f.write('  <text x="20" y="330" font-size="60" fill="#ffffff">Next</text>\n')
    f.write('</svg>\n')
