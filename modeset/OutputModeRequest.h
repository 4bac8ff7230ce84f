// Output mode requests: modeset::ScanParams, OutputModeRequest and RequestModes, the colour
// enumerations and their name functions. Plain values; the name functions return static strings.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace modeset {

class DrmDumbFB;
struct StaticHDRParams;

enum class Gamut { sRGB = 0, DisplayP3 = 1, Rec2020 = 2 };
enum class TransferFunction { Identity = 0, sRGB = 1, PQ = 2, HLG = 3 };
enum class ColorSpace { Any = 0, Any444 = 1, RGB444 = 2, YCbCr444 = 3, YCbCr422 = 4, YCbCr420 = 5 };

const char* gamutName(Gamut gamut);
const char* transferFunctionName(TransferFunction tf);
const char* colorSpaceName(ColorSpace cs);

struct ScanParams {
    enum Timings {
        Auto = 0,
        GTF = 1,
        CVT = 2,
        CVT_R = 3,
        CVT_R2 = 4,
        CVT_R2N = 5,
        CVT_R3 = 6,
        CVT_R3L = 7,
        OVT = 8,
        Native = 9,
        Standard = 10,
    };

    Timings timings = Auto;
    uint32_t width = 0;
    uint32_t height = 0;
    double vrefresh = 60.0;
    std::string scan;
    std::string ar;

    // "GTF", "CVT", "CVT-R", "CVT_R2", ... "(native)"; "" for Auto, Standard and anything else.
    static const char* timingsFormulaName(Timings t);

    bool operator==(const ScanParams&) const = default;
};

struct OutputModeRequest {
    OutputModeRequest();
    ~OutputModeRequest();
    OutputModeRequest(const OutputModeRequest&);
    OutputModeRequest& operator=(const OutputModeRequest&);
    OutputModeRequest(OutputModeRequest&&) noexcept;
    OutputModeRequest& operator=(OutputModeRequest&&) noexcept;

    std::string output; // empty for the default request
    std::string modeline;
    std::optional<ScanParams> params;
    bool colorManaged = false;
    Gamut gamut = Gamut::sRGB;
    // Held by pointer so this header needs no colour-management header; null when absent.
    std::unique_ptr<StaticHDRParams> hdr;
};

struct RequestModes {
    bool syncOutputs = false;
    std::vector<std::string> outputs;
    std::vector<OutputModeRequest> modes;
    DrmDumbFB* activeImage = nullptr;   // not owned
    DrmDumbFB* inactiveImage = nullptr; // not owned

    // The first request for output (byte for byte; "" finds the default request), else end.
    std::vector<OutputModeRequest>::const_iterator find(const std::string& output) const;
};

} // namespace modeset
