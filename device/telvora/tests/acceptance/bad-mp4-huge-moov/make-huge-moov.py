# Writes the file named by its argument: a valid "ftyp" box, a "moov" box whose size claims
# 4 GB, then a track box of 60,000 random bytes (always the same ones), where the file ends.
import random
import struct
import sys

ftyp = struct.pack(">I4s4sI", 24, b"ftyp", b"isom", 512) + b"isomiso2"
garbage = random.Random(128).randbytes(60000)
moov = struct.pack(">I4s", 4000000000, b"moov") + struct.pack(">I4s", 8 + len(garbage), b"trak")
with open(sys.argv[1], "wb") as out:
    out.write(ftyp + moov + garbage)
