#!/usr/bin/env python3
"""Writes a copy of an MPEG program or transport stream whose last N timed video packets carry
no time stamp, as some encoders end their files: the demuxer then gives those pictures only the
decoding times it works out itself.

    strip-pts.py IN OUT N

Headers keep their length: the removed time stamps become stuffing bytes.
"""
import sys

VIDEO = range(0xE0, 0xF0)


def mpeg2_header(buf, at):
    """(offset of the flags byte, header data length) of an MPEG-2 PES header at `at`, or None."""
    if at + 9 > len(buf) or buf[at + 6] & 0xC0 != 0x80:
        return None
    return at + 7, buf[at + 8]


def strip_mpeg2(buf, at):
    flags_at, hlen = mpeg2_header(buf, at)
    kind = buf[flags_at] & 0xC0
    n = 10 if kind == 0xC0 else 5 if kind == 0x80 else 0
    if n == 0:
        return False
    start = at + 9
    rest = bytes(buf[start + n:start + hlen])
    buf[flags_at] &= 0x3F
    buf[start:start + hlen] = rest + b"\xff" * n
    return True


def strip_mpeg1(buf, at, end):
    """MPEG-1 packet header: stuffing, an optional buffer size, then the time stamps or 0x0F."""
    p = at + 6
    while p < end and buf[p] == 0xFF:
        p += 1
    std = b""
    if p < end and buf[p] & 0xC0 == 0x40:
        std = bytes(buf[p:p + 2])
        p += 2
    if p >= end:
        return False
    c = buf[p]
    if c & 0xF0 == 0x20:
        n = 5
    elif c & 0xF0 == 0x30:
        n = 10
    else:
        return False
    head_end = p + n
    new = b"\xff" * (head_end - at - 6 - len(std) - 1) + std + b"\x0f"
    buf[at + 6:head_end] = new
    return True


def timed(buf, at, end):
    """Whether the video PES header at `at` carries a time stamp."""
    h = mpeg2_header(buf, at)
    if h:
        return buf[h[0]] & 0xC0 != 0
    p = at + 6
    while p < end and buf[p] == 0xFF:
        p += 1
    if p < end and buf[p] & 0xC0 == 0x40:
        p += 2
    return p < end and buf[p] & 0xE0 == 0x20


def strip(buf, at, end):
    return strip_mpeg2(buf, at) if mpeg2_header(buf, at) else strip_mpeg1(buf, at, end)


def ps_video_headers(buf):
    """Offsets (start, end) of the video PES packets of a program stream."""
    out = []
    p = 0
    while p + 4 <= len(buf):
        if buf[p:p + 3] != b"\x00\x00\x01":
            p += 1
            continue
        sid = buf[p + 3]
        if sid == 0xBA:
            if buf[p + 4] & 0xC0 == 0x40:
                p += 14 + (buf[p + 13] & 7)
            else:
                p += 12
            continue
        if sid == 0xB9:
            p += 4
            continue
        if p + 6 > len(buf):
            break
        length = (buf[p + 4] << 8) | buf[p + 5]
        if sid in VIDEO:
            out.append((p, p + 6 + length))
        p += 6 + length
    return out


def ts_video_headers(buf):
    """Offsets of the video PES headers that open a transport packet's payload."""
    out = []
    for p in range(0, len(buf) - 187, 188):
        if buf[p] != 0x47 or not buf[p + 1] & 0x40:
            continue
        afc = (buf[p + 3] >> 4) & 3
        q = p + 4
        if afc & 2:
            q += 1 + buf[q]
        if not afc & 1 or q + 9 > p + 188:
            continue
        if buf[q:q + 3] == b"\x00\x00\x01" and buf[q + 3] in VIDEO:
            out.append((q, p + 188))
    return out


def main():
    src, dst, count = sys.argv[1], sys.argv[2], int(sys.argv[3])
    buf = bytearray(open(src, "rb").read())
    headers = ts_video_headers(buf) if buf[:1] == b"\x47" else ps_video_headers(buf)
    left = count
    for at, end in reversed(headers):
        if left == 0:
            break
        if timed(buf, at, end) and strip(buf, at, end):
            left -= 1
    if left:
        sys.exit("strip-pts: only %d timed video packets" % (count - left))
    open(dst, "wb").write(buf)


if __name__ == "__main__":
    main()
