// Depacketizers of the RTP payload formats whose frames span packets and need rebuilding:
// JPEG (the scan data of one picture in fragments, its headers rebuilt from the 8-byte RTP
// JPEG header, the restart-marker header and the quantization tables sent in band or made
// from the Q factor) and MP4A-LATM (audio mux elements without their in-band configuration,
// cut into the raw AAC frames they carry); and the StreamMuxConfig reader of the latter's
// description. Plain byte functions: no socket, no time, no lock (one per subsession).
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <vector>

namespace svg {

// The AudioSpecificConfig inside a StreamMuxConfig given in hexadecimal (the "config" of an
// MP4A-LATM description), realigned to a byte; empty when the text is not one (audioMuxVersion
// 1, more than one program or layer, or too short). `numSubFrames` gets its count less one.
std::vector<uint8_t> parseStreamMuxConfigStr(const char* text, uint32_t* numSubFrames = nullptr);

using FrameSink = std::function<void(const uint8_t* data, uint32_t size)>;

class JPEGDepacketizer {
public:
    // A frame (headers and scan data) never grows past `maxFrame` bytes: a longer one is dropped.
    explicit JPEGDepacketizer(uint32_t maxFrame) : m_uMaxFrame(maxFrame) {}

    // One RTP payload. `marker` ends the frame (false when it is not known, as in a replay:
    // a frame then ends when the next one starts). Complete frames go to `sink`.
    void push(const uint8_t* payload, uint32_t size, uint32_t rtpTimestamp, bool marker, const FrameSink& sink);

    // A packet was lost: the picture being collected is given up.
    void lost() { drop(); }
    // Frames given up (a fragment missing or out of place, a bad header, over the bound).
    uint32_t dropped() const { return m_uDropped; }
    uint32_t width() const { return m_uWidth; }
    uint32_t height() const { return m_uHeight; }

    // The quantization tables of Q factor 1 to 99 (luminance, chrominance), in zig-zag order.
    static void makeTables(int q, uint8_t* luma, uint8_t* chroma);

private:
    void drop();
    bool startFrame(const uint8_t* p, uint32_t size, uint32_t& at, uint32_t type, uint32_t q, uint16_t restart);
    void finish(const FrameSink& sink);

    uint32_t m_uMaxFrame;
    std::vector<uint8_t> m_frame; // headers, then the scan data received so far
    uint32_t m_uHeaderSize = 0;
    bool m_bActive = false;       // a frame is being collected
    bool m_bMarkers = false;      // the sender's markers are seen: frames end only there
    uint32_t m_uTimestamp = 0;
    uint32_t m_uWidth = 0, m_uHeight = 0;
    uint32_t m_uDropped = 0;
    // Tables of Q 128..254 are static: sent once, then named by their Q alone.
    struct Tables {
        bool known = false;
        uint8_t precision = 0;
        std::vector<uint8_t> data;
    };
    std::array<Tables, 127> m_static{};
};

class LATMDepacketizer {
public:
    // `numSubFrames`: from the StreamMuxConfig (frames per mux element, less one).
    LATMDepacketizer(uint32_t maxElement, uint32_t numSubFrames) : m_uMax(maxElement), m_uSubFrames(numSubFrames) {}

    // One RTP payload. A mux element may span packets (the last one has the marker); with
    // `marker` unknown (false) an element ends when its lengths are met.
    void push(const uint8_t* payload, uint32_t size, bool marker, const FrameSink& sink);
    // A packet was lost: the element being collected is given up, and so is every packet up to
    // the next marker (the lost one may have begun the element they continue).
    void lost();
    uint32_t dropped() const { return m_uDropped; }

private:
    bool emitComplete(const FrameSink& sink);

    uint32_t m_uMax;
    uint32_t m_uSubFrames;
    std::vector<uint8_t> m_element;
    uint32_t m_uDropped = 0;
    bool m_bSkipToMarker = false;
};

} // namespace svg
