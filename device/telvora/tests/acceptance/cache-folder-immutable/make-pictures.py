# p01.png ... p48.png, 64 x 36, red, green, blue and yellow in turn: distinct files, so that each
# is a cache entry of its own.
import struct, zlib
colours = [(255, 0, 0), (0, 255, 0), (0, 0, 255), (255, 255, 0)]
def chunk(kind, data):
    return struct.pack('>I', len(data)) + kind + data + struct.pack('>I', zlib.crc32(kind + data) & 0xffffffff)
for i in range(1, 49):
    r, g, b = colours[(i - 1) % 4]
    row = b'\x00' + bytes([r, g, b]) * 64
    png = b'\x89PNG\r\n\x1a\n' + chunk(b'IHDR', struct.pack('>IIBBBBB', 64, 36, 8, 2, 0, 0, 0))
    # A text chunk with the number: no two files alike.
    png += chunk(b'tEXt', b'Comment\x00picture %d' % i)
    png += chunk(b'IDAT', zlib.compress(row * 36)) + chunk(b'IEND', b'')
    with open('www/p%02d.png' % i, 'wb') as f:
        f.write(png)
