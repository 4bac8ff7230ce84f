#!/usr/bin/python3
# Builds the one-replica account, container and object rings of the test peer in one process:
# rings.py SWIFT_DIR DEVICE, with the servers on 127.0.0.1 at Swift's usual ports.
import sys
from swift.common.ring import RingBuilder

swift_dir, device = sys.argv[1], sys.argv[2]
for name, port in (("account", 6202), ("container", 6201), ("object", 6200)):
    builder = RingBuilder(8, 1, 1)
    builder.add_dev({"region": 1, "zone": 1, "ip": "127.0.0.1", "port": port,
                     "device": device, "weight": 100})
    builder.rebalance()
    builder.save("%s/%s.builder" % (swift_dir, name))
    builder.get_ring().save("%s/%s.ring.gz" % (swift_dir, name))
