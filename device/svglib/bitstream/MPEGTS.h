// MPEG-TS primitives of the network sources: one 188-byte transport packet with its adaptation
// field and PCR (unwrapped past 33 bits), the continuity test with duplicate detection, PES
// headers, a PES header accumulator that unwraps PTS/DTS against the clock and refuses times
// more than 10 s away, PSI section accumulation with PAT and PMT (checksum verified), descriptor
// walking and the stream-type names. Times are 90 kHz ticks. Objects belong to the demux state
// of one stream and its receiving thread; nothing throws, logs or locks.
#pragma once

#include "device/svglib/bitstream/BitstreamLimits.h"
#include "device/svglib/smil/UTCClockValue.h"

#include <cstdint>
#include <string>
#include <vector>

struct ts_packet {
    uint16_t PID = 8191;
    uint8_t transport_error_indicator = 0, payload_unit_start_indicator = 0, discontinuity_indicator = 0,
            random_access_indicator = 0;
    uint8_t continuity_counter = 0;
    int64_t PCR = -1; // 90 kHz, unwrapped; -1: none
    const uint8_t* payload = nullptr;
    uint32_t checksum = 0; // duplicates differing only in PCR/OPCR match
};

// 188 bytes at `packet`; `previousPcr` (may be null) unwraps the PCR.
bool parse_ts_packet(const uint8_t* packet, ts_packet& out, const int64_t* previousPcr);
bool check_continuity(const ts_packet& previous, const ts_packet& current, bool& duplicate);
// One PES header; payloadSize -1 when the PES length is unbounded.
bool parse_pes_packet(const uint8_t* data, int size, int& streamId, int64_t& pts, int64_t& dts, int64_t& escr,
                      const uint8_t*& payload, int& payloadSize);

// Gathers a PES header over transport packets and gives its unwrapped, checked times.
struct PESHeader {
    PESHeader();
    void reset();
    // True once the header is parsed; `payloadBytes` then is the payload at the end of `data`.
    bool push(bool unitStart, int64_t referencePcr, const svg::UTCClockValue& time, const uint8_t* data,
              unsigned size, unsigned& payloadBytes);

    bool waiting = true;
    bool parsed = false;
    int stream_id = -1;
    int64_t referencePcr = -1;
    svg::UTCClockValue time;
    int64_t DTS = -1, PTS = -1;
    unsigned collected = 0;
    uint64_t pushedSinceStart = 0;
    int payloadLength = -1;
    uint8_t buffer[svg::bitstream_limits::kPesHeaderBytes];
};

// One PSI section gathered over transport packets; parsed once when complete, refused when its
// CRC_32 fails (unless that PID's sections failed ten times in a row).
class PSISection {
public:
    explicit PSISection(unsigned capacity);
    virtual ~PSISection();
    PSISection(const PSISection&) = delete;
    PSISection& operator=(const PSISection&) = delete;
    virtual void reset();
    virtual bool parse();
    // True once the section is complete and parsed.
    bool push(bool unitStart, const uint8_t* data, unsigned size);

    bool waiting = true;
    bool parsed = false;
    unsigned capacity;
    unsigned table_id = 0;
    unsigned totalLength = 0; // section_length + 3
    unsigned table_id_extension = 0;
    int version_number = -1;
    unsigned current_next_indicator = 0, section_number = 0, last_section_number = 0;
    unsigned collected = 0;
    uint8_t* section;
    // Completed sections of this PID in a row whose checksum failed.
    unsigned crcFailures = 0;
    bool complete = false; // the section was handled; more bytes wait for a unit start
};

class PATSection : public PSISection {
public:
    struct ProgramInfo {
        uint32_t program_number, PID;
    };
    PATSection();
    void reset() override;
    bool parse() override;
    std::vector<ProgramInfo> programs;
};

class PMTSection : public PSISection {
public:
    struct ElementaryStream {
        uint32_t stream_type, elementary_PID, ES_info_length;
        const uint8_t* descriptors; // inside the section buffer; valid until the next push or reset
    };
    PMTSection();
    void reset() override;
    bool parse() override;
    int PCR_PID = -1;
    unsigned program_info_length = 0;
    std::vector<ElementaryStream> streams;
};

// CRC_32 of ISO/IEC 13818-1 (a section including its CRC gives 0).
uint32_t mpegts_crc32(const uint8_t* data, size_t size);
bool parse_descriptor(const uint8_t*& cursor, int& remaining, int& tag, const uint8_t*& data, int& length);
bool parse_iso_639_language(const uint8_t* data, int length, std::string& language, int& audioType);
bool parse_ac3_descriptor(const uint8_t* data, int length, int& componentType, int& bsid, int& mainid, int& asvc);
bool parse_data_stream_alignment(const uint8_t* data, int length, int& alignmentType);
const char* get_stream_type_string(int streamType);
