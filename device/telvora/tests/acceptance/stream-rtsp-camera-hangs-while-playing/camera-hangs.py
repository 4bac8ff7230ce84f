# An IP camera that hangs while it plays: H.264 at 25 frames a second on
# rtsp://127.0.0.1:PORT/test, made on demand, and 3 s after it answered a PLAY the whole camera
# stops (SIGSTOP: no more pictures, no answer to any request, its connections kept open by the
# kernel, which still takes what is sent), as a camera whose firmware locked up.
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


def on_play(client, ctx):
    GLib.timeout_add(3000, hang)


server.connect("client-connected", lambda server, client: client.connect("play-request", on_play))
server.attach(None)
GLib.MainLoop().run()
