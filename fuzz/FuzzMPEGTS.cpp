// MPEG-TS: the input is cut into 188-byte packets (a non-sync first byte is forced to 0x47 in
// half of them so the adaptation fields are reached), each parsed with the previous PCR and
// checked for continuity; PID 0 feeds the PAT, the PAT's first program the PMT, whose
// descriptors are walked, and every other PID a PES header accumulator; the packet payloads
// are also parsed as PES headers directly.
#include "device/svglib/bitstream/MPEGTS.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    PATSection pat;
    PMTSection pmt;
    std::map<unsigned, PESHeader> pes;
    std::map<unsigned, ts_packet> last;
    int64_t pcr = -1;
    unsigned pmtPid = 0x10000;
    for (size_t at = 0; at + 188 <= size; at += 188) {
        uint8_t packet[188];
        std::memcpy(packet, data + at, 188);
        if ((at / 188) % 2 == 0)
            packet[0] = 0x47;
        ts_packet p;
        if (!parse_ts_packet(packet, p, pcr >= 0 ? &pcr : nullptr))
            continue;
        if (p.payload && (p.payload < packet + 4 || p.payload >= packet + 188))
            std::abort();
        if (p.PCR >= 0)
            pcr = p.PCR;
        bool duplicate = false;
        if (last.count(p.PID))
            check_continuity(last[p.PID], p, duplicate);
        last[p.PID] = p;
        if (!p.payload)
            continue;
        const unsigned n = static_cast<unsigned>(packet + 188 - p.payload);
        int id = 0, payloadSize = 0;
        int64_t pts = 0, dts = 0, escr = 0;
        const uint8_t* payload = nullptr;
        if (parse_pes_packet(p.payload, static_cast<int>(n), id, pts, dts, escr, payload, payloadSize) &&
            (payload < p.payload || payload > packet + 188))
            std::abort();
        if (p.PID == 0) {
            if (pat.push(p.payload_unit_start_indicator, p.payload, n) && !pat.programs.empty())
                pmtPid = pat.programs[0].PID;
        } else if (p.PID == pmtPid) {
            if (pmt.push(p.payload_unit_start_indicator, p.payload, n))
                for (const auto& es : pmt.streams) {
                    const uint8_t* cursor = es.descriptors;
                    int remaining = static_cast<int>(es.ES_info_length), tag = 0, length = 0;
                    const uint8_t* d = nullptr;
                    while (parse_descriptor(cursor, remaining, tag, d, length)) {
                        std::string language;
                        int a = 0, b = 0, c = 0, e = 0;
                        parse_iso_639_language(d, length, language, a);
                        parse_ac3_descriptor(d, length, a, b, c, e);
                        parse_data_stream_alignment(d, length, a);
                    }
                    get_stream_type_string(static_cast<int>(es.stream_type));
                }
        } else {
            unsigned bytes = 0;
            if (pes[p.PID].push(p.payload_unit_start_indicator, pcr, svg::UTCClockValue(), p.payload, n, bytes) &&
                bytes > n)
                std::abort();
        }
    }
    return 0;
}
