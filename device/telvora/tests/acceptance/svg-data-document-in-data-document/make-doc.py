# Writes doc.svg: a badge given inline as a data: SVG document, which shows its icon as another
# data: SVG document inside it (a red badge with a blue icon on its right half), as a design tool
# exports a self-contained card; beside it, the page embeds itself, a true cycle.
import base64


def data(svg):
    return "data:image/svg+xml;base64," + base64.b64encode(svg.encode()).decode()


icon = ('<svg xmlns="http://www.w3.org/2000/svg" width="100" height="100">'
        '<rect width="100" height="100" fill="#0000ff"/></svg>')
badge = ('<svg xmlns="http://www.w3.org/2000/svg" xmlns:xlink="http://www.w3.org/1999/xlink" width="200" height="100">'
         '<rect width="200" height="100" fill="#ff0000"/>'
         '<image x="100" width="100" height="100" xlink:href="%s"/></svg>' % data(icon))
with open("doc.svg", "w") as f:
    f.write('<svg xmlns="http://www.w3.org/2000/svg" xmlns:xlink="http://www.w3.org/1999/xlink" version="1.2" '
            'baseProfile="tiny" width="640" height="360" viewBox="0 0 640 360">\n'
            '  <rect width="640" height="360" fill="#ffffff"/>\n'
            '  <image x="20" y="20" width="200" height="100" xlink:href="%s"/>\n'
            '  <image x="300" y="20" width="320" height="180" xlink:href="doc.svg"/>\n'
            '</svg>\n' % data(badge))
