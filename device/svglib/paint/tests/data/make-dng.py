#!/usr/bin/env python3
"""Writes a minimal DNG to standard output: one uncompressed linear-raw RGB strip of
32 x 24 pixels (a red-across, green-down gradient; raw readers refuse anything under 22
pixels a side) with the tags a raw reader needs."""
import struct
import sys

W, H = 32, 24


def main():
    pix = bytes((x * 255 // W if c == 0 else y * 255 // H if c == 1 else 128)
                for y in range(H) for x in range(W) for c in range(3))
    tags = []
    blobs = []
    count = 16
    base = 8 + 2 + count * 12 + 4

    def blob(data):
        offset = base + sum(len(b) for b in blobs)
        blobs.append(data + (b"\0" if len(data) % 2 else b""))
        return offset

    bits = blob(struct.pack("<3H", 8, 8, 8))
    model = blob(b"QovTest\0")
    matrix = blob(b"".join(struct.pack("<ii", v, 10000) for v in (10000, 0, 0, 0, 10000, 0, 0, 0, 10000)))
    neutral = blob(b"".join(struct.pack("<II", 1, 1) for _ in range(3)))
    strip = blob(pix)
    tags += [
        (254, 4, 1, 0),                      # NewSubfileType: main image
        (256, 3, 1, W), (257, 3, 1, H),      # ImageWidth, ImageLength
        (258, 3, 3, bits),                   # BitsPerSample 8, 8, 8
        (259, 3, 1, 1),                      # Compression: none
        (262, 3, 1, 34892),                  # PhotometricInterpretation: LinearRaw
        (271, 2, 4, struct.unpack("<I", b"Qov\0")[0]),  # Make
        (273, 4, 1, strip),                  # StripOffsets
        (277, 3, 1, 3),                      # SamplesPerPixel
        (278, 3, 1, H),                      # RowsPerStrip
        (279, 4, 1, len(pix)),               # StripByteCounts
        (284, 3, 1, 1),                      # PlanarConfiguration: chunky
        (50706, 1, 4, struct.unpack("<I", bytes([1, 4, 0, 0]))[0]),  # DNGVersion 1.4
        (50708, 2, 8, model),                # UniqueCameraModel
        (50721, 10, 9, matrix),              # ColorMatrix1
        (50728, 5, 3, neutral),              # AsShotNeutral
    ]
    assert len(tags) == count
    out = b"II*\0" + struct.pack("<I", 8) + struct.pack("<H", count)
    for tag, kind, n, value in sorted(tags):
        if kind == 3 and n == 1:
            out += struct.pack("<HHIHH", tag, kind, n, value, 0)
        else:
            out += struct.pack("<HHII", tag, kind, n, value)
    out += struct.pack("<I", 0) + b"".join(blobs)
    sys.stdout.buffer.write(out)


if __name__ == "__main__":
    main()
