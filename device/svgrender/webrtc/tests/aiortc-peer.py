#!/usr/bin/python3
# A WebRTC viewer for the tests: opens the player's signalling websocket, says hello, answers
# the offer, adds the player's candidates and counts decoded video frames. Prints
# "frames N first S" (S: seconds from hello to the first frame) or "status N" when the
# websocket is refused.
import asyncio
import json
import sys
import time

import websockets
from aiortc import RTCPeerConnection, RTCSessionDescription
from aiortc.sdp import candidate_from_sdp


async def main(url, want, limit):
    try:
        ws = await websockets.connect(url)
    except Exception as e:  # the refusal's status, when the server answered with one
        print("status", getattr(e, "status_code", None), repr(e), flush=True)
        return
    pc = RTCPeerConnection()
    frames = 0
    first = None
    done = asyncio.Event()
    start = time.monotonic()

    @pc.on("track")
    def on_track(track):
        if track.kind != "video":
            return

        async def count():
            nonlocal frames, first
            while frames < want:
                await track.recv()
                frames += 1
                if first is None:
                    first = time.monotonic() - start
            done.set()
        asyncio.ensure_future(count())

    await ws.send(json.dumps({"type": "hello"}))

    async def signalling():
        async for text in ws:
            m = json.loads(text)
            if m["type"] == "offer":
                await pc.setRemoteDescription(RTCSessionDescription(m["sdp"], "offer"))
                await pc.setLocalDescription(await pc.createAnswer())
                await ws.send(json.dumps({"type": "answer", "sdp": pc.localDescription.sdp}))
            elif m["type"] == "ice-candidate" and m["candidate"]:
                line = m["candidate"]
                c = candidate_from_sdp(line.split(":", 1)[1] if line.startswith("candidate:") else line)
                c.sdpMLineIndex = int(m["sdpMLineIndex"])
                await pc.addIceCandidate(c)
    task = asyncio.ensure_future(signalling())
    try:
        await asyncio.wait_for(done.wait(), limit)
    except asyncio.TimeoutError:
        pass
    print("frames", frames, "first", "%.3f" % (first if first is not None else -1), flush=True)
    task.cancel()
    await pc.close()
    await ws.close()


asyncio.run(main(sys.argv[1], int(sys.argv[2]), float(sys.argv[3])))
