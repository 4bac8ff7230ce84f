#!/usr/bin/python3
# A loopback RTSP server for the GStreamer source's peer test, on Debian's GStreamer RTSP server:
# `rtsp-server.py PORT PORT_FILE` serves /live (H.264 320x240 at 25 fps and AAC at 48 kHz mono,
# from test sources) on 127.0.0.1:PORT (0: a free one) and writes the bound port into PORT_FILE
# (whole, by rename) once it listens. It runs until it is killed.
import os
import sys

import gi

gi.require_version('Gst', '1.0')
gi.require_version('GstRtspServer', '1.0')
from gi.repository import GLib, Gst, GstRtspServer  # noqa: E402

LAUNCH = ('( videotestsrc is-live=true ! video/x-raw,width=320,height=240,framerate=25/1 '
          '! x264enc tune=zerolatency speed-preset=ultrafast key-int-max=25 '
          '! rtph264pay name=pay0 pt=96 config-interval=1 '
          'audiotestsrc is-live=true wave=sine freq=500 ! audio/x-raw,rate=48000,channels=1 '
          '! avenc_aac ! aacparse ! rtpmp4gpay name=pay1 pt=97 )')


def main():
    Gst.init(None)
    server = GstRtspServer.RTSPServer()
    server.set_address('127.0.0.1')
    server.set_service(sys.argv[1])
    factory = GstRtspServer.RTSPMediaFactory()
    factory.set_launch(LAUNCH)
    factory.set_shared(True)
    server.get_mount_points().add_factory('/live', factory)
    if server.attach(None) == 0:
        sys.exit('cannot listen')
    tmp = sys.argv[2] + '.tmp'
    with open(tmp, 'w') as f:
        f.write(str(server.get_bound_port()))
    os.rename(tmp, sys.argv[2])
    GLib.MainLoop().run()


main()
