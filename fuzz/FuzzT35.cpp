// ITU-T T.35 payloads (from the application_version byte on) through the HDR10+ reader.
#include "device/svglib/bitstream/HDRDynamicMetadata.h"

#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    svg::MPEGBitBuffer buffer(data, size);
    svg::DMCVTData d{};
    svg::parse_dmcvt_data_in_itu_t35(buffer, d);
    return 0;
}
