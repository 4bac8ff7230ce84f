// The UDP port pair of an RTSP subsession. Folder-private; any thread.
#pragma once

namespace svg {

// An RTP socket on a free even port whose next port is free too, and the RTCP socket on that
// next port (the pair RTP practice expects); a pair whose second port is taken is given up and
// another tried. False after `attempts` tries (or when no socket can be made).
bool bindPortPair(int& rtp, int& rtcp, int attempts = 64);

} // namespace svg
