# An RTSP server that makes its stream on demand: H.264 at 25 frames a second on
# rtsp://127.0.0.1:PORT/test, a moving ball so that every picture differs from the last. Its
# pipeline is built on the first client's DESCRIBE (the encoder must make a picture before the
# answer), and it can be sought, so PLAY from 0 restarts the encoder: each answer takes about
# half a second.
#
# Usage: rtsp-camera-ondemand.py PORT [HANG_S]. With HANG_S, HANG_S seconds after it answered a
# PLAY the whole camera stops (SIGSTOP: no more pictures, no answer to any request, its
# connections kept open by the kernel, which still takes what is sent), as a camera whose
# firmware locked up.
import os
import signal
import sys

import gi

gi.require_version("Gst", "1.0")
gi.require_version("GstRtspServer", "1.0")
from gi.repository import GLib, Gst, GstRtspServer  # noqa: E402

Gst.init(None)
server = GstRtspServer.RTSPServer()
server.set_address("127.0.0.1")
server.set_service(sys.argv[1])
factory = GstRtspServer.RTSPMediaFactory()
factory.set_launch(
    "( videotestsrc is-live=true pattern=ball ! video/x-raw,width=640,height=360,framerate=25/1"
    " ! x264enc speed-preset=ultrafast key-int-max=50 ! rtph264pay name=pay0 pt=96 config-interval=1 )"
)
server.get_mount_points().add_factory("/test", factory)


def hang():
    print("the camera hangs", flush=True)
    os.kill(os.getpid(), signal.SIGSTOP)
    return False


if len(sys.argv) > 2:
    hang_ms = int(float(sys.argv[2]) * 1000)
    server.connect(
        "client-connected",
        lambda server, client: client.connect("play-request", lambda client, ctx: GLib.timeout_add(hang_ms, hang)),
    )
server.attach(None)
GLib.MainLoop().run()
