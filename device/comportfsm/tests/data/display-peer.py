#!/usr/bin/env python3
"""A display at the far end of a serial line, for the device-control tests.

Usage: display-peer.py PORT READY_FILE WIRE_LOG [MODE]

Opens PORT with pyserial and writes READY_FILE (whole, by rename) once it listens. Every byte
received is appended to WIRE_LOG. MODE "display" (the default) answers the frames of
tests/data/display.xml: STX 'P' address state checksum ETX gets noise bytes, a short delay and
ACK (06) when the checksum is the sum of the three payload bytes, NAK (15) otherwise; STX 'Q'
address ETX gets STX 'S' state ETX after 300 ms; "PING\\r" gets "OK\\r". MODE "sink" reads slowly
and only counts: WIRE_LOG then holds the byte count, rewritten as it grows.
"""
import os
import sys
import time

import serial

STX, ETX, ACK, NAK = 0x02, 0x03, 0x06, 0x15


def ready(path):
    with open(path + ".tmp", "w") as f:
        f.write("ready\n")
    os.rename(path + ".tmp", path)


def sink(line, log):
    total = 0
    while True:
        data = line.read(2048)
        if data:
            total += len(data)
            with open(log + ".tmp", "w") as f:
                f.write(str(total))
            os.rename(log + ".tmp", log)
        time.sleep(0.005)


def display(line, log):
    power = 0
    pending = b""
    with open(log, "ab", buffering=0) as wire:
        while True:
            data = line.read(64)
            if not data:
                continue
            wire.write(data)
            pending += data
            while pending:
                if pending.startswith(b"PING\r"):
                    pending = pending[5:]
                    line.write(b"OK\r")
                    continue
                start = pending.find(bytes([STX]))
                if start < 0:
                    pending = b""
                    break
                end = pending.find(bytes([ETX]), start)
                if end < 0:
                    pending = pending[start:]
                    break
                frame, pending = pending[start + 1:end], pending[end + 1:]
                if len(frame) == 4 and frame[0:1] == b"P":
                    if (frame[0] + frame[1] + frame[2]) & 0xFF == frame[3]:
                        line.write(b"\x00\x7f")  # line noise before the answer
                        time.sleep(0.05)
                        power = frame[2] - ord("0")
                        line.write(bytes([ACK]))
                    else:
                        line.write(bytes([NAK]))
                elif len(frame) == 2 and frame[0:1] == b"Q":
                    time.sleep(0.3)
                    line.write(bytes([STX]) + b"S" + str(power).encode() + bytes([ETX]))


def main():
    port, ready_file, log = sys.argv[1:4]
    mode = sys.argv[4] if len(sys.argv) > 4 else "display"
    line = serial.Serial(port, 115200, timeout=0.05)
    ready(ready_file)
    if mode == "sink":
        sink(line, log)
    else:
        display(line, log)


if __name__ == "__main__":
    main()
