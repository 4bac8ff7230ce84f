// HDR10+ dynamic metadata (SMPTE ST 2094-40, application 4) read from an ITU-T T.35 payload into
// svg::DMCVTData: window 0 only, further windows read past. The HEVC parser finds the payload in
// a registered user data SEI message, the AV1 parser in a metadata OBU. Stateless; any thread.
#pragma once

#include "device/svglib/bitstream/BitBuffer.h"
#include "device/svglib/media/DMCVTData.h"

namespace svg {

// Reads from the buffer's position (the application_version byte, after the T.35 country,
// provider and application codes), advancing it. Fills `data` as far as it gets (the caller
// zero-fills it first); true when the whole structure was read and ended within the buffer.
bool parse_dmcvt_data_in_itu_t35(MPEGBitBuffer& buffer, DMCVTData& data);

} // namespace svg
