# www/list.smil and the 64 pictures it plays, q01.png ... q64.png: 2048 x 2048, 2 bits a pixel of
# random indexes into a palette whose four entries are one colour (red, green, blue, yellow in
# turn), so that each shows as a plain colour but weighs about 1 MiB and does not compress: 64 MiB
# that the cache stores as they came (lossless, one byte a pixel at most: not converted).
import random, struct, zlib
colours = [(255, 0, 0), (0, 255, 0), (0, 0, 255), (255, 255, 0)]
side, count = 2048, 64
def chunk(kind, data):
    return struct.pack('>I', len(data)) + kind + data + struct.pack('>I', zlib.crc32(kind + data) & 0xffffffff)
items = []
for i in range(1, count + 1):
    rng = random.Random(i)
    raw = b''.join(b'\x00' + rng.randbytes(side // 4) for _ in range(side))
    png = b'\x89PNG\r\n\x1a\n' + chunk(b'IHDR', struct.pack('>IIBBBBB', side, side, 2, 3, 0, 0, 0))
    png += chunk(b'PLTE', bytes(colours[(i - 1) % 4]) * 4)
    png += chunk(b'IDAT', zlib.compress(raw, 1)) + chunk(b'IEND', b'')
    with open('www/q%02d.png' % i, 'wb') as f:
        f.write(png)
    items.append('      <img src="q%02d.png" region="full" dur="0.5s"/>' % i)
with open('www/list.smil', 'w') as f:
    f.write('<?xml version="1.0" encoding="UTF-8"?>\n'
            '<smil xmlns="http://www.w3.org/ns/SMIL" version="3.0" baseProfile="Language">\n'
            '  <head>\n    <layout>\n'
            '      <root-layout width="640" height="360" backgroundColor="black"/>\n'
            '      <region id="full" left="0" top="0" width="640" height="360" fit="fill"/>\n'
            '    </layout>\n  </head>\n  <body>\n    <seq>\n' + '\n'.join(items) + '\n    </seq>\n  </body>\n</smil>\n')
