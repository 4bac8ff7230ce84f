// Test peer on 127.0.0.1: tests/data/hostile-server.py (endless and slow bodies, a reply held
// until several requests are open), started by the fixture and stopped when it goes away.
#pragma once

#include "device/resac/tests/LoopbackServers.h"

#include <string>

namespace qovtest {

class HostileServer : public PythonPeer {
public:
    HostileServer() : PythonPeer(std::string(QOV_SOURCE_DIR) + "/device/resac/tests/data/hostile-server.py", "hostile")
    {
    }
};

} // namespace qovtest
