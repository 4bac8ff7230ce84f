# An IP camera as an integrator meets one: H.264 at 25 frames a second on
# rtsp://127.0.0.1:PORT/test, a moving ball so that every picture differs from the last. Like a
# camera it encodes all the time, whether anyone watches or not (a recorder of its own, connected
# from the start, keeps its one shared stream running), answers DESCRIBE and PLAY at once (a live
# stream cannot be sought, so PLAY from 0 restarts nothing), and starts each new session with a
# key frame.
import sys
import threading

import gi

gi.require_version("Gst", "1.0")
gi.require_version("GstRtsp", "1.0")
gi.require_version("GstRtspServer", "1.0")
gi.require_version("GstVideo", "1.0")
from gi.repository import GLib, Gst, GstRtsp, GstRtspServer, GstVideo  # noqa: E402

Gst.init(None)
port = sys.argv[1]
server = GstRtspServer.RTSPServer()
server.set_address("127.0.0.1")
server.set_service(port)
factory = GstRtspServer.RTSPMediaFactory()
factory.set_launch(
    "( videotestsrc is-live=true pattern=ball ! video/x-raw,width=640,height=360,framerate=25/1"
    " ! x264enc name=enc speed-preset=ultrafast tune=zerolatency key-int-max=50"
    " ! rtph264pay name=pay0 pt=96 config-interval=1 )"
)
factory.set_shared(True)
# Times from the pipeline clock: the server then takes the stream as one that cannot be sought.
factory.set_publish_clock_mode(GstRtspServer.RTSPPublishClockMode.CLOCK_AND_OFFSET)
server.get_mount_points().add_factory("/test", factory)

# The stream the first DESCRIBE would build, built now: clients find it by its URL.
ok, url = GstRtsp.RTSPUrl.parse("rtsp://127.0.0.1:%s/test" % port)
media = factory.construct(url)
loop = GLib.MainLoop()
recorder = []


def on_play(client, ctx):
    media.get_element().get_by_name("enc").send_event(
        GstVideo.video_event_new_upstream_force_key_unit(Gst.CLOCK_TIME_NONE, True, 0)
    )


def on_client(server, client):
    client.connect("play-request", on_play)


def start():
    server.attach(None)
    rec = Gst.parse_launch("rtspsrc location=%s latency=0 ! fakesink" % url.get_request_uri())
    rec.set_state(Gst.State.PLAYING)
    recorder.append(rec)
    return False


def prepare():
    # Blocks until the pipeline is ready (its bus is served by the main loop); only then does the
    # server accept connections.
    if not media.prepare(None):
        print("the camera's stream does not prepare", file=sys.stderr, flush=True)
        GLib.idle_add(loop.quit)
        return
    GLib.idle_add(start)


server.connect("client-connected", on_client)
threading.Thread(target=prepare, daemon=True).start()
loop.run()
sys.exit(1)
