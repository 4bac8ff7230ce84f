# Writes doc.svg: four images whose xlink:href switches between two pictures given as data:
# addresses, two JPEGs (one encoder, one size and quality: the same header, tables and all, so
# their data: texts share their first several hundred characters) and two PNGs (one encoder's
# IHDR and the same metadata packet before the pixels), by a set and by a discrete animate.
import base64
import struct
import subprocess
import zlib


def jpeg(colour):
    # The standard Huffman tables, as cameras and most encoders write them.
    return subprocess.run(["ffmpeg", "-loglevel", "error", "-f", "lavfi", "-i", "color=c=%s:s=160x120" % colour,
                           "-frames:v", "1", "-q:v", "2", "-huffman", "default", "-f", "image2pipe", "-c:v", "mjpeg", "-"],
                          check=True, stdout=subprocess.PIPE).stdout


def chunk(kind, body):
    return struct.pack(">I", len(body)) + kind + body + struct.pack(">I", zlib.crc32(kind + body) & 0xffffffff)


# What a picture editor writes before the pixels of every picture it saves.
XMP = (b'XML:com.adobe.xmp\0\0\0\0\0<?xpacket begin="" id="W5M0MpCehiHzreSzNTczkc9d"?>'
       b'<x:xmpmeta xmlns:x="adobe:ns:meta/"><rdf:RDF xmlns:rdf="http://www.w3.org/1999/02/22-rdf-syntax-ns#">'
       b'<rdf:Description rdf:about="" xmlns:xmp="http://ns.adobe.com/xap/1.0/" '
       b'xmp:CreatorTool="Signage Studio 4.2" xmp:CreateDate="2026-12-01T09:00:00Z">'
       b'</rdf:Description></rdf:RDF></x:xmpmeta><?xpacket end="w"?>')


def png(rgb):
    w, h = 160, 120
    rows = b"".join(b"\0" + bytes(rgb) * w for _ in range(h))
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", w, h, 8, 2, 0, 0, 0)) +
            chunk(b"iTXt", XMP) + chunk(b"IDAT", zlib.compress(rows, 9)) + chunk(b"IEND", b""))


def data(mime, body):
    return "data:%s;base64,%s" % (mime, base64.b64encode(body).decode())


pictures = {
    "jpeg": (data("image/jpeg", jpeg("0xe02020")), data("image/jpeg", jpeg("0x2040e0"))),
    "png": (data("image/png", png((0xe0, 0x20, 0x20))), data("image/png", png((0x20, 0x40, 0xe0)))),
}
for kind, (a, b) in pictures.items():
    common = next((i for i, (x, y) in enumerate(zip(a, b)) if x != y), min(len(a), len(b)))
    print("%s: the two data: addresses share their first %d characters" % (kind, common))

cells = []
for row, kind in enumerate(("jpeg", "png")):
    a, b = pictures[kind]
    y = 20 + row * 170
    # Red, then blue from 1 s to 2 s, then red again: a set on the picture's address.
    cells.append('  <image x="20" y="%d" width="160" height="120" xlink:href="%s">\n'
                 '    <set attributeName="xlink:href" to="%s" begin="1s" dur="1s"/>\n  </image>' % (y, a, b))
    # The same by a discrete animate from the one to the other, 2 s long from 1 s, twice: red,
    # blue from 2 s, red from 3 s, blue from 4 s to 5 s. (Not a values list: a data: address
    # holds the ';' that separates values.)
    cells.append('  <image x="240" y="%d" width="160" height="120" xlink:href="%s">\n'
                 '    <animate attributeName="xlink:href" calcMode="discrete" from="%s" to="%s" begin="1s" dur="2s" '
                 'repeatCount="2"/>\n  </image>' % (y, a, a, b))
with open("doc.svg", "w") as f:
    f.write('<svg xmlns="http://www.w3.org/2000/svg" xmlns:xlink="http://www.w3.org/1999/xlink" version="1.2" '
            'baseProfile="tiny" width="640" height="360" viewBox="0 0 640 360">\n')
    f.write('  <rect width="640" height="360" fill="#ffffff"/>\n')
    f.write("\n".join(cells) + "\n")
    f.write('</svg>\n')
