#!/usr/bin/env python3
"""Adds an RTP hint track to an MP4, as the hinting tools of streaming servers leave it.

    add-hint-track.py IN.mp4 OUT.mp4

The hint track (handler "hint", an "rtp " sample entry, a `tref` of type `hint` naming the
video track, its own sync-sample table) has one hint sample per video sample, in decode order,
each one RTP packet whose payload is built from the video sample's bytes. Its samples go in a
media data box of their own after the file's; the movie box is written last, with the chunk
offsets of the other tracks moved where their data now is.
"""
import struct
import sys


def boxes(data, start, end):
    """(type, start, header size, end) of each box in data[start:end]."""
    out = []
    at = start
    while at + 8 <= end:
        size, kind = struct.unpack(">I4s", data[at:at + 8])
        header = 8
        if size == 1:
            size = struct.unpack(">Q", data[at + 8:at + 16])[0]
            header = 16
        elif size == 0:
            size = end - at
        if size < header or at + size > end:
            raise SystemExit("broken box %r at %d" % (kind, at))
        out.append((kind.decode("latin-1"), at, header, at + size))
        at += size
    return out


def child(data, parent, kind):
    for b in boxes(data, parent[1] + parent[2], parent[3]):
        if b[0] == kind:
            return b
    return None


def path(data, parent, *kinds):
    for k in kinds:
        parent = child(data, parent, k)
        if parent is None:
            return None
    return parent


def box(kind, payload):
    return struct.pack(">I4s", 8 + len(payload), kind.encode("latin-1")) + payload


def full(kind, version, flags, payload):
    return box(kind, struct.pack(">I", (version << 24) | flags) + payload)


def table(data, b, fmt):
    """The entries of a full box holding a count and then entries of `fmt`."""
    body = b[1] + b[2] + 4
    n = struct.unpack(">I", data[body:body + 4])[0]
    size = struct.calcsize(fmt)
    return [struct.unpack(fmt, data[body + 4 + i * size:body + 4 + (i + 1) * size]) for i in range(n)]


def rewrite_offsets(data, stbl, move):
    """The track's stco/co64 with every offset moved; the new stbl's bytes."""
    parts = []
    for b in boxes(data, stbl[1] + stbl[2], stbl[3]):
        if b[0] == "stco":
            offs = [move(o) for (o,) in table(data, b, ">I")]
            if max(offs, default=0) < 2 ** 32:
                parts.append(full("stco", 0, 0, struct.pack(">I", len(offs)) + b"".join(struct.pack(">I", o) for o in offs)))
            else:
                parts.append(full("co64", 0, 0, struct.pack(">I", len(offs)) + b"".join(struct.pack(">Q", o) for o in offs)))
        elif b[0] == "co64":
            offs = [move(o) for (o,) in table(data, b, ">Q")]
            parts.append(full("co64", 0, 0, struct.pack(">I", len(offs)) + b"".join(struct.pack(">Q", o) for o in offs)))
        else:
            parts.append(data[b[1]:b[3]])
    return box("stbl", b"".join(parts))


def rebuild(data, b, replace):
    """Box b with its children rebuilt: replace(child) gives new bytes or None to keep it."""
    parts = []
    for c in boxes(data, b[1] + b[2], b[3]):
        new = replace(c)
        parts.append(data[c[1]:c[3]] if new is None else new)
    return box(b[0], b"".join(parts))


def samples(data, stbl):
    """(offset, size, decode time, sync) of each sample of a track, in decode order."""
    sizes_box = child(data, stbl, "stsz")
    body = sizes_box[1] + sizes_box[2] + 4
    fixed, count = struct.unpack(">II", data[body:body + 8])
    sizes = [fixed] * count if fixed else [struct.unpack(">I", data[body + 8 + 4 * i:body + 12 + 4 * i])[0] for i in range(count)]
    co = child(data, stbl, "stco")
    chunks = [o for (o,) in table(data, co, ">I")] if co else [o for (o,) in table(data, child(data, stbl, "co64"), ">Q")]
    stsc = table(data, child(data, stbl, "stsc"), ">III")
    offsets = []
    for i, (first, per, _) in enumerate(stsc):
        last = stsc[i + 1][0] - 1 if i + 1 < len(stsc) else len(chunks)
        for c in range(first, last + 1):
            at = chunks[c - 1]
            for _ in range(per):
                if len(offsets) == count:
                    break
                offsets.append(at)
                at += sizes[len(offsets) - 1]
    times = []
    t = 0
    for n, delta in table(data, child(data, stbl, "stts"), ">II"):
        for _ in range(n):
            times.append(t)
            t += delta
    stss = child(data, stbl, "stss")
    sync = set(s for (s,) in table(data, stss, ">I")) if stss else set(range(1, count + 1))
    return [(offsets[i], sizes[i], times[i], (i + 1) in sync) for i in range(count)], t


def main():
    src, dst = sys.argv[1], sys.argv[2]
    data = open(src, "rb").read()
    top = boxes(data, 0, len(data))
    moov = next(b for b in top if b[0] == "moov")
    traks = [b for b in boxes(data, moov[1] + moov[2], moov[3]) if b[0] == "trak"]
    video = None
    for t in traks:
        hdlr = path(data, t, "mdia", "hdlr")
        if data[hdlr[1] + hdlr[2] + 8:hdlr[1] + hdlr[2] + 12] == b"vide":
            video = t
    if video is None:
        raise SystemExit("no video track")
    tkhd = child(data, video, "tkhd")
    version = data[tkhd[1] + tkhd[2]]
    id_at = tkhd[1] + tkhd[2] + 4 + (16 if version == 1 else 8)
    video_id = struct.unpack(">I", data[id_at:id_at + 4])[0]
    mvhd = child(data, moov, "mvhd")
    mv_version = data[mvhd[1] + mvhd[2]]
    next_id_at = mvhd[3] - 4
    next_id = struct.unpack(">I", data[next_id_at:next_id_at + 4])[0]
    mdhd = path(data, video, "mdia", "mdhd")
    md_version = data[mdhd[1] + mdhd[2]]
    ts_at = mdhd[1] + mdhd[2] + 4 + (16 if md_version == 1 else 8)
    timescale = struct.unpack(">I", data[ts_at:ts_at + 4])[0]
    vsamples, vduration = samples(data, path(data, video, "mdia", "minf", "stbl"))

    # The new layout: every top-level box but the movie box in its order, then the hint
    # samples' media data, then the movie box.
    layout = []
    out_at = 0
    for b in top:
        if b[0] == "moov":
            continue
        layout.append((b, out_at))
        out_at += b[3] - b[1]

    def move(offset):
        for b, at in layout:
            if b[1] <= offset < b[3]:
                return offset - b[1] + at
        raise SystemExit("a chunk offset %d outside every box" % offset)

    # One hint sample per video sample: one RTP packet carrying the sample's bytes (a sample
    # constructor that names the video track through the tref).
    hint_scale = 90000
    hints = []
    for number, (_, size, _, _) in enumerate(vsamples, start=1):
        constructor = struct.pack(">BbHIIHH", 2, 0, size, number, 0, 1, 1)
        packet = struct.pack(">iBBHHH", 0, 0x80, 0x80 | 96, number & 0xFFFF, 0, 1) + constructor
        hints.append(struct.pack(">HH", 1, 0) + packet)
    mdat_payload = b"".join(hints)
    mdat_at = out_at
    hint_offsets = []
    at = mdat_at + 8
    for h in hints:
        hint_offsets.append(at)
        at += len(h)

    def scaled(t):
        return t * hint_scale // timescale

    stts_entries = []
    for i, (_, _, t, _) in enumerate(vsamples):
        end = vsamples[i + 1][2] if i + 1 < len(vsamples) else vduration
        delta = scaled(end) - scaled(t)
        if stts_entries and stts_entries[-1][1] == delta:
            stts_entries[-1][0] += 1
        else:
            stts_entries.append([1, delta])
    stsd = full("stsd", 0, 0, struct.pack(">I", 1) + box(
        "rtp ", b"\0" * 6 + struct.pack(">HHHI", 1, 1, 1, 1450) + box("tims", struct.pack(">I", hint_scale))))
    stts = full("stts", 0, 0, struct.pack(">I", len(stts_entries)) + b"".join(struct.pack(">II", n, d) for n, d in stts_entries))
    stsc = full("stsc", 0, 0, struct.pack(">I", 1) + struct.pack(">III", 1, 1, 1))
    stsz = full("stsz", 0, 0, struct.pack(">II", 0, len(hints)) + b"".join(struct.pack(">I", len(h)) for h in hints))
    stco = full("stco", 0, 0, struct.pack(">I", len(hints)) + b"".join(struct.pack(">I", o) for o in hint_offsets))
    sync = [i + 1 for i, s in enumerate(vsamples) if s[3]]
    stss = full("stss", 0, 0, struct.pack(">I", len(sync)) + b"".join(struct.pack(">I", s) for s in sync))
    stbl = box("stbl", stsd + stts + stsc + stsz + stco + stss)
    hmhd = full("hmhd", 0, 0, struct.pack(">HHIII", 1450, max(len(h) for h in hints), 0, 0, 0))
    dinf = box("dinf", full("dref", 0, 0, struct.pack(">I", 1) + full("url ", 0, 1, b"")))
    minf = box("minf", hmhd + dinf + stbl)
    hint_duration = scaled(vduration)
    mdhd_new = full("mdhd", 0, 0, struct.pack(">IIIIHH", 0, 0, hint_scale, hint_duration, 0x55C4, 0))
    hdlr = full("hdlr", 0, 0, struct.pack(">I4s", 0, b"hint") + b"\0" * 12 + b"HintHandler\0")
    mdia = box("mdia", mdhd_new + hdlr + minf)
    mv_scale_at = mvhd[1] + mvhd[2] + 4 + (16 if mv_version == 1 else 8)
    mv_scale = struct.unpack(">I", data[mv_scale_at:mv_scale_at + 4])[0]
    tkhd_new = full("tkhd", 0, 1, struct.pack(">IIIII", 0, 0, next_id, 0, vduration * mv_scale // timescale) +
                    b"\0" * 8 + struct.pack(">hhhH", 0, 0, 0, 0) +
                    struct.pack(">9I", 0x10000, 0, 0, 0, 0x10000, 0, 0, 0, 0x40000000) + struct.pack(">II", 0, 0))
    tref = box("tref", box("hint", struct.pack(">I", video_id)))
    hint_trak = box("trak", tkhd_new + tref + mdia)

    def moov_child(c):
        if c[0] == "mvhd":
            b = bytearray(data[c[1]:c[3]])
            struct.pack_into(">I", b, next_id_at - c[1], next_id + 1)
            return bytes(b)
        if c[0] == "trak":
            return rebuild(data, c, lambda m: rebuild(data, m, lambda mi: rebuild(
                data, mi, lambda s: rewrite_offsets(data, s, move) if s[0] == "stbl" else None)
                if mi[0] == "minf" else None) if m[0] == "mdia" else None)
        return None

    new_moov = rebuild(data, moov, moov_child)
    new_moov = box("moov", new_moov[8:] + hint_trak)
    with open(dst, "wb") as f:
        for b, _ in layout:
            f.write(data[b[1]:b[3]])
        f.write(box("mdat", mdat_payload))
        f.write(new_moov)


if __name__ == "__main__":
    main()
