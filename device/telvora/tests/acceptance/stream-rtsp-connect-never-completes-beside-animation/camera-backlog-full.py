# A camera whose TCP connect never completes: its firmware stopped taking connections, so the
# listening socket's accept queue stays full and the kernel drops every new SYN; a client's
# connect stays in progress until its own time-out.
import select
import socket
import sys
import time

port = int(sys.argv[1])
listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
listener.bind(("127.0.0.1", port))
listener.listen(0)
# The runner's readiness check connects once: that one is taken, then the queue is filled by
# connections of our own that nobody accepts.
listener.accept()[0].close()
held = []
for _ in range(16):
    s = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    s.setblocking(False)
    try:
        s.connect(("127.0.0.1", port))
    except BlockingIOError:
        pass
    held.append(s)
    # A connect still in progress after half a second: the queue is full.
    if not select.select([], [s], [], 0.5)[1]:
        print("accept queue full after %d connections" % len(held), flush=True)
        break
else:
    print("the accept queue never filled", file=sys.stderr, flush=True)
    sys.exit(1)
while True:
    time.sleep(3600)
