# A loopback RTSP server for the live source's tests, on GStreamer's RTSP server library:
#   rtsp-peer.py 0 PORT_FILE [--auth none|basic|digest] [--user U] [--password P] [--timeout S]
# It binds a free port on 127.0.0.1, writes it into PORT_FILE (whole, by rename) and serves
# live test streams: /h264 /aac /mpa /pcmu /l16 /jpeg /mp2t. RTSP tunnelled over HTTP goes to
# the same port. Every request it answers is printed as one line "REQUEST <method> <session
# timeout> <monotonic seconds>[ tunnelled]" so that the test can follow the session.
import argparse
import os
import sys
import time

import gi

gi.require_version("Gst", "1.0")
gi.require_version("GstRtsp", "1.0")
gi.require_version("GstRtspServer", "1.0")
from gi.repository import GLib, Gst, GstRtsp, GstRtspServer  # noqa: E402

VIDEO = "videotestsrc is-live=true pattern=ball ! video/x-raw,format=I420,width=320,height=240,framerate=25/1"
H264 = VIDEO + " ! x264enc tune=zerolatency speed-preset=ultrafast key-int-max=25 bitrate=500"
AUDIO = "audiotestsrc is-live=true wave=sine ! audioconvert ! audioresample"
MOUNTS = {
    "/h264": H264 + " ! rtph264pay name=pay0 pt=96 config-interval=1",
    "/aac": AUDIO + " ! audio/x-raw,rate=48000,channels=2 ! avenc_aac ! rtpmp4gpay name=pay0 pt=97",
    "/mpa": AUDIO + " ! audio/x-raw,rate=44100,channels=2 ! lamemp3enc ! rtpmpapay name=pay0 pt=14",
    "/pcmu": AUDIO + " ! audio/x-raw,rate=8000,channels=1 ! mulawenc ! rtppcmupay name=pay0 pt=0",
    "/l16": AUDIO + " ! audio/x-raw,format=S16BE,rate=44100,channels=2 ! rtpL16pay name=pay0 pt=11",
    "/jpeg": VIDEO + " ! jpegenc ! rtpjpegpay name=pay0 pt=26",
    "/mp2t": H264 + " ! h264parse ! mpegtsmux ! rtpmp2tpay name=pay0 pt=33",
}


def say(text):
    print(text, flush=True)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("port")
    parser.add_argument("port_file")
    parser.add_argument("--auth", default="none", choices=["none", "basic", "digest"])
    parser.add_argument("--user", default="viewer")
    parser.add_argument("--password", default="secret")
    parser.add_argument("--timeout", type=int, default=60)
    args = parser.parse_args()

    Gst.init(None)
    server = GstRtspServer.RTSPServer()
    server.set_address("127.0.0.1")
    server.set_service(args.port)

    if args.auth != "none":
        auth = GstRtspServer.RTSPAuth()
        token = GstRtspServer.RTSPToken()
        token.set_string("media.factory.role", "user")
        if args.auth == "basic":
            auth.set_supported_methods(GstRtsp.RTSPAuthMethod.BASIC)
            auth.add_basic(GstRtspServer.RTSPAuth.make_basic(args.user, args.password), token)
        else:
            auth.set_supported_methods(GstRtsp.RTSPAuthMethod.DIGEST)
            auth.add_digest(args.user, args.password, token)
        server.set_auth(auth)

    mounts = server.get_mount_points()
    for path, launch in MOUNTS.items():
        factory = GstRtspServer.RTSPMediaFactory()
        factory.set_launch("( " + launch + " )")
        if args.auth != "none":
            role = Gst.Structure.from_string(
                "user, media.factory.access=(boolean)true, media.factory.construct=(boolean)true")[0]
            factory.add_role_from_structure(role)
        mounts.add_factory(path, factory)

    def on_request(name):
        def handler(client, context):
            timeout = context.session.get_timeout() if context.session else 0
            connection = client.get_connection()
            tunnelled = connection is not None and connection.is_tunneled()
            say("REQUEST %s %d %.3f%s" % (name, timeout, time.monotonic(), " tunnelled" if tunnelled else ""))
        return handler

    def on_client(_server, client):
        for signal, name in (("options-request", "OPTIONS"), ("describe-request", "DESCRIBE"),
                             ("setup-request", "SETUP"), ("play-request", "PLAY"),
                             ("get-parameter-request", "GET_PARAMETER"), ("teardown-request", "TEARDOWN")):
            client.connect(signal, on_request(name))
        client.connect("new-session", lambda _c, session: session.set_timeout(args.timeout))

    server.connect("client-connected", on_client)
    server.attach(None)
    port = server.get_bound_port()
    tmp = args.port_file + ".tmp"
    with open(tmp, "w") as f:
        f.write("%d\n" % port)
    os.rename(tmp, args.port_file)
    say("LISTENING %d" % port)
    try:
        GLib.MainLoop().run()
    except KeyboardInterrupt:
        pass
    return 0


if __name__ == "__main__":
    sys.exit(main())
