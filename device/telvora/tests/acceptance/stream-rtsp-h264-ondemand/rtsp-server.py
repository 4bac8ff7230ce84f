# An RTSP server that makes its stream on demand: H.264 at 25 frames a second on
# rtsp://127.0.0.1:PORT/test, a moving ball so that every picture differs from the last. Its
# pipeline is built on the first client's DESCRIBE (the encoder must make a picture before the
# answer), and it can be sought, so PLAY from 0 restarts the encoder: each answer takes about
# half a second.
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
factory.set_shared(True)
server.get_mount_points().add_factory("/test", factory)
server.attach(None)
GLib.MainLoop().run()
