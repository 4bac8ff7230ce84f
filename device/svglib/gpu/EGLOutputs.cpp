// The EGL device's outputs: the outputs text, mode requests, connector matching, the surface box,
// the frame period and the layout class.
#include "device/svglib/gpu/EGLDevice.h"

#include "device/svglib/gpu/internal/GLLog.h"
#include "device/svglib/style/DisplayInfo.h"
#include "modeset/DrmDumbFB.h"
#include "utils/StringUtils.h"

#include <algorithm>
#include <limits>
#include <locale>
#include <set>
#include <sstream>
#include <stdexcept>

namespace svg {

namespace {

// Digits only, at most 4294967295.
bool readUnsigned(const std::string& text, uint32_t& value)
{
    // Without this test an empty string would pass the loop and be read as 0.
    if (text.empty())
        return false;
    uint64_t v = 0;
    for (char c : text) {
        if (c < '0' || c > '9')
            return false;
        v = v * 10 + uint64_t(c - '0');
        // Testing after each digit keeps v within 32 bits before the next multiplication, so the
        // 64-bit sum cannot wrap however long the text is. "4294967296" is refused at its last
        // digit.
        if (v > std::numeric_limits<uint32_t>::max())
            return false;
    }
    value = uint32_t(v);
    return true;
}

// An optional "-", then digits; a magnitude above 2147483647 is refused.
bool readSigned(const std::string& text, int32_t& value)
{
    const bool negative = !text.empty() && text[0] == '-';
    uint32_t magnitude = 0;
    // A lone "-" leaves an empty magnitude and is refused. The limit is the same for both signs,
    // so "-2147483648" is refused too, and the negation below cannot overflow. The value is
    // written only on success.
    if (!readUnsigned(negative ? text.substr(1) : text, magnitude) || magnitude > 2147483647u)
        return false;
    value = negative ? -int32_t(magnitude) : int32_t(magnitude);
    return true;
}

// Empty parts are kept: "a, ,b" gives "a", "" and "b", and "a," gives "a" and "". Only a wholly
// empty text gives an empty list.
std::vector<std::string> splitTrimmed(const std::string& text)
{
    std::vector<std::string> out;
    if (text.empty())
        return out;
    size_t start = 0;
    for (;;) {
        const size_t comma = text.find(',', start);
        std::string part = text.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
        const size_t first = part.find_first_not_of(" \t\r\n\f\v");
        const size_t last = part.find_last_not_of(" \t\r\n\f\v");
        out.push_back(first == std::string::npos ? std::string() : part.substr(first, last - first + 1));
        if (comma == std::string::npos)
            break;
        start = comma + 1;
    }
    return out;
}

// These are the two orientations that exchange width and height; the callers swap their sizes when
// this is true.
bool turnedQuarter(int32_t orientation)
{
    return orientation == OrientationRotateRight || orientation == OrientationRotateLeft;
}

// The two numbers after the first "=" of a mode line (or at its start), classic locale.
bool modeLineSize(const std::string& line, uint32_t& w, uint32_t& h)
{
    const size_t eq = line.find('=');
    // Starting after the "=" skips any name in front, so "mode=1920 1080 60" yields 1920 and 1080
    // and ignores the rest. The classic locale keeps a global locale from changing how digits are
    // read.
    std::istringstream in(eq == std::string::npos ? line : line.substr(eq + 1));
    in.imbue(std::locale::classic());
    long long a = 0, b = 0;
    // Reading into signed 64-bit values lets negative and oversized numbers be seen and refused
    // instead of wrapping. On failure w and h are left untouched, which getConnectors relies on:
    // its zeros then select the fallback size.
    if (!(in >> a >> b) || a <= 0 || b <= 0 || a > std::numeric_limits<uint32_t>::max() ||
        b > std::numeric_limits<uint32_t>::max())
        return false;
    w = uint32_t(a);
    h = uint32_t(b);
    return true;
}

} // namespace

// The groups are card number, connector, x, y and orientation. "card0-HDMI-A-1:1920:0:rotateLeft"
// gives "0", "HDMI-A-1", "1920", "0" and "rotateLeft". The last three are optional, so
// "card0-HDMI-A-1:flipHor" leaves x and y unmatched. The expression is built once, on first use,
// and shared afterwards.
const std::regex& outputSpecPattern()
{
    static const std::regex re(
        R"(^card(\d+)-([-\w]+-\d+)(?::(-?\d+))?(?::(-?\d+))?(?::(horizontal|rotateRight|rotate180|rotateLeft|flipVert|flipHor))?$)",
        std::regex::ECMAScript);
    return re;
}

// Adds to the map without clearing it. An entry that does not match the pattern, names another
// card or has a coordinate outside the signed range is dropped without a message, and the
// remaining entries are still read.
void EGLDevice::parseOutputs(OutputConfigMap& configs, const std::string& text) const
{
    for (const std::string& entry : splitTrimmed(text)) {
        std::smatch m;
        if (!std::regex_match(entry, m, outputSpecPattern()))
            continue;
        uint32_t card = 0;
        if (!readUnsigned(m[1].str(), card) || card != m_nCard)
            continue;
        OutputConfig config;
        if (m[3].matched && m[3].length() > 0 && !readSigned(m[3].str(), config.x))
            continue;
        if (m[4].matched && m[4].length() > 0 && !readSigned(m[4].str(), config.y))
            continue;
        if (m[5].matched)
            config.orientation = orientationFromName(m[5].str());
        const std::string connector = m[2].str();
        QOVLOG_INFO(gs_pGLPaintLogger, "Output %s: x: %d, y: %d, %s", connector.c_str(), config.x, config.y,
                    orientationName(config.orientation));
        // The key is rebuilt from the parsed number, so "card00-HDMI-A-1" is stored as
        // "card0-HDMI-A-1". getConnectors finds it by comparing with the connector name. A later
        // entry for the same connector replaces an earlier one.
        configs["card" + std::to_string(card) + "-" + connector] = config;
    }
}

std::string EGLDevice::outputName(unsigned number) const
{
    return "card" + std::to_string(m_nCard) + "-HDMI-A-" + std::to_string(number);
}

// The inverse of outputName: on card 1, "card1-HDMI-A-2" gives 2. Any other card, connector type
// or non-digit tail gives 0, so 0 serves as "no number" when content outputs are looked up.
unsigned EGLDevice::outputNum(const std::string& name) const
{
    const std::string prefix = "card" + std::to_string(m_nCard) + "-HDMI-A-";
    if (name.compare(0, prefix.size(), prefix) != 0)
        return 0;
    uint32_t number = 0;
    if (!readUnsigned(name.substr(prefix.size()), number))
        return 0;
    return number;
}

bool EGLDevice::initDRM(uint32_t card, const std::string& outputs, const std::vector<modeset::OutputModeRequest>& requests,
                        const ContentOutputMap& contentOutputs, const modeset::FrameBuffer* activeImage,
                        const modeset::FrameBuffer* inactiveImage)
{
    m_nCard = card;
    m_oRequest.outputs.clear();
    if (!contentOutputs.empty()) {
        // Several requests are taken as they are. A single one is a template: it is copied for
        // each content output and each copy gets that output's name, so the same mode is asked for
        // everywhere.
        if (requests.size() >= 2) {
            m_oRequest.modes = requests;
        } else if (requests.size() == 1) {
            m_oRequest.modes.clear();
            for (const auto& [number, output] : contentOutputs) {
                m_oRequest.modes.push_back(requests.front());
                m_oRequest.modes.back().output = outputName(number);
            }
        }
        for (const auto& [number, output] : contentOutputs)
            m_oRequest.outputs.push_back(outputName(number));
    } else {
        // Without content outputs the text decides which connectors are wanted; the requests are
        // passed on unchanged and matched by name later in getConnectors.
        parseOutputs(m_oOutputConfigs, outputs);
        m_oRequest.modes = requests;
        for (const auto& [name, config] : m_oOutputConfigs)
            m_oRequest.outputs.push_back(name);
    }
    // With nothing requested, one entry with Native timings and a size of 0 by 0 stands in.
    // getConnectors ignores the size of a Native request and uses the size of the mode that was
    // set.
    if (m_oRequest.modes.empty()) {
        modeset::OutputModeRequest native;
        native.params = modeset::ScanParams();
        native.params->timings = modeset::ScanParams::Native;
        native.params->width = native.params->height = 0;
        m_oRequest.modes.push_back(std::move(native));
    }
    // The outputs scan out this device's buffers; the inactive ones keep their splash image.
    m_bRender = true;
    m_pActiveImage = activeImage;
    m_pInactiveImage = inactiveImage;
    m_oRequest.activeImage = nullptr;
    // Only a DrmDumbFB can go into the request; any other kind of image, or null, becomes null
    // there. The caller's original pointers are kept in the members either way.
    m_oRequest.inactiveImage =
        const_cast<modeset::DrmDumbFB*>(dynamic_cast<const modeset::DrmDumbFB*>(inactiveImage));
    configureColorSpace();
    return setModes(contentOutputs);
}

bool EGLDevice::setModes(const ContentOutputMap& contentOutputs)
{
    // Each output holds pointers into m_oModes, so the outputs are dropped before that list is
    // replaced; otherwise they would point at freed entries.
    m_oOutputs.clear();
    try {
        m_pDrm->setOutputModes(m_oRequest, false);
        modeset::OutputModes modes = m_pDrm->getOutputModes(false);
        m_bGenlocked = modes.synchronized;
        m_oModes = std::move(modes.outputs);
        // The order is fixed: getConnectors builds m_oOutputs from m_oModes, and getModes then
        // derives the surface box and frame period from those outputs. An exception from any step,
        // including "No active output", is logged and turned into false.
        getConnectors(m_oOutputConfigs, contentOutputs);
        getModes();
    } catch (const std::exception& e) {
        QOVLOG_ERROR(gs_pGLPaintLogger, "Failed to configure output modes: %s", e.what());
        return false;
    }
    m_eMultiOutputMode = getMultiOutputMode();
    if (m_eMultiOutputMode != MultiOutputSingle && !m_bGenlocked)
        QOVLOG_WARN(gs_pGLPaintLogger, "Multiple output modes selected but genlock failed.");
    return true;
}

// Fills m_oOutputs, keyed by CRTC id because flip events identify their output that way. Content
// outputs, when present, supply the boxes directly; otherwise each box is the configured position
// plus the mode size. Active outputs that nobody asked for are kept as spares in case nothing
// matches.
void EGLDevice::getConnectors(const OutputConfigMap& configs, const ContentOutputMap& contentOutputs)
{
    std::unique_ptr<Output> connectedSpare, otherSpare;
    // Holds at most two candidates: the first connected output, and the first one that did not go
    // there. Later ones are dropped.
    auto spare = [&](std::unique_ptr<Output>&& output) {
        if (!connectedSpare && output->mode->connected)
            connectedSpare = std::move(output);
        else if (!otherSpare)
            otherSpare = std::move(output);
    };
    for (const modeset::OutputModeDesc& desc : m_oModes) {
        if (!desc.active)
            continue;
        const modeset::DrmDevice::DisplayPipe* pipe = nullptr;
        for (const auto& p : m_pDrm->m_oPipes) {
            if (p.name == desc.name) {
                pipe = &p;
                break;
            }
        }
        // An output without a CRTC could be neither keyed nor flipped, so the whole setup is given
        // up; setModes catches this and returns false.
        if (!pipe || !pipe->crtc)
            throw std::logic_error("Active output does not match any display pipe");
        const uint32_t crtc = pipe->crtc->id;
        QOVLOG_DEBUG(gs_pGLPaintLogger, "Connector %s: CRTC %u", desc.name.c_str(), crtc);
        auto output = std::make_unique<Output>(desc.name, pipe, &desc, 0, 0);
        output->right = int32_t(desc.hdisplay);
        output->bottom = int32_t(desc.vdisplay);
        if (!contentOutputs.empty()) {
            auto found = contentOutputs.find(outputNum(output->name));
            if (found == contentOutputs.end()) {
                spare(std::move(output));
                continue;
            }
            output->left = found->second.left;
            output->top = found->second.top;
            output->right = found->second.right;
            output->bottom = found->second.bottom;
            output->orientation = ScreenOrientation(found->second.orientation);
            m_oOutputs[crtc] = std::move(output);
            continue;
        }
        auto config = configs.find(output->name);
        if (config == configs.end()) {
            spare(std::move(output));
            continue;
        }
        const modeset::OutputModeRequest* request = nullptr;
        // A request naming this connector wins over one without a name, whatever their order in
        // the list, hence two searches.
        for (const auto& r : m_oRequest.modes) {
            if (r.output == output->name) {
                request = &r;
                break;
            }
        }
        if (!request) {
            for (const auto& r : m_oRequest.modes) {
                if (r.output.empty()) {
                    request = &r;
                    break;
                }
            }
        }
        uint32_t w = 0, h = 0;
        if (request) {
            if (!request->modeline.empty())
                modeLineSize(request->modeline, w, h);
            else if (request->params && request->params->timings != modeset::ScanParams::Native) {
                w = request->params->width;
                h = request->params->height;
            }
        }
        // Reached with zeros when there is no request, when it is Native, or when its mode line
        // cannot be read. The size of the mode actually set is used then.
        if (w == 0 || h == 0) {
            w = desc.hdisplay;
            h = desc.vdisplay;
        }
        // The box describes the picture as it is laid out, so a quarter turn swaps the sides. A
        // 1920x1080 mode with rotateLeft at 1920:0 covers 1920 to 3000 across and 0 to 1920 down.
        if (turnedQuarter(config->second.orientation))
            std::swap(w, h);
        output->left = config->second.x;
        output->top = config->second.y;
        output->right = int32_t(int64_t(config->second.x) + w);
        output->bottom = int32_t(int64_t(config->second.y) + h);
        output->orientation = config->second.orientation;
        m_oOutputs[crtc] = std::move(output);
    }
    // No active output was asked for, so one is used anyway, unrotated at the origin with its full
    // mode size. A connected spare is preferred to the other.
    if (m_oOutputs.empty()) {
        std::unique_ptr<Output>& chosen = connectedSpare ? connectedSpare : otherSpare;
        if (!chosen)
            throw std::runtime_error("No active output");
        chosen->left = chosen->top = 0;
        chosen->right = int32_t(chosen->mode->hdisplay);
        chosen->bottom = int32_t(chosen->mode->vdisplay);
        chosen->orientation = OrientationHorizontal;
        const uint32_t crtc = chosen->pipe->crtc->id;
        m_oOutputs[crtc] = std::move(chosen);
    }
    for (const auto& [crtc, output] : m_oOutputs)
        QOVLOG_INFO(gs_pGLPaintLogger, "Using connector %s (CRTC %u)", output->name.c_str(), crtc);
}

void EGLDevice::setFramePeriod(uint64_t numerator, uint64_t denominator)
{
    m_nFrameNum = numerator;
    m_nFrameDen = denominator;
    // The period is in nanoseconds and rounded down: 2475000 over 148500000 gives 16666666. The
    // exact fraction is stored beside it, so frameDur does not inherit the rounding.
    m_nFramePeriod = denominator ? int64_t(numerator * 1000000000ull / denominator) : 0;
}

void EGLDevice::getModes()
{
    uint64_t num = 0, den = 1;
    bool havePeriod = false;
    m_oSurfaceBox = Box();
    bool hdrSeen = false;
    // May be null; each use below tests it.
    std::shared_ptr<DisplayInfo> display = getDisplayInfo();
    for (const auto& [crtc, output] : m_oOutputs) {
        const modeset::OutputModeDesc& d = *output->mode;
        QOVLOG_INFO(gs_pGLPaintLogger,
                    "CRTC %u: clock: %g MHz, hdisplay: %u, hsync_start: %u, hsync_end: %u, htotal: %u, vdisplay: %u, "
                    "vsync_start: %u, vsync_end: %u, vtotal: %u, vrefresh: %g Hz, bpc: %u, format: %s",
                    crtc, double(d.clock) * 1e-6, d.hdisplay, d.hsyncStart, d.hsyncEnd, d.htotal, d.vdisplay,
                    d.vsyncStart, d.vsyncEnd, d.vtotal, d.refreshRate(), d.bpc, modeset::colorSpaceName(d.colorSpace));
        int64_t w = d.hdisplay, h = d.vdisplay;
        // The mode size is turned the same way as the box, so both can be compared directly.
        if (turnedQuarter(output->orientation))
            std::swap(w, h);
        if (output->left < output->right && output->top < output->bottom) {
            const int64_t rw = int64_t(output->right) - output->left, rh = int64_t(output->bottom) - output->top;
            // Reported only if the sizes differ but the proportions agree, as with a 3840x2160 box
            // on a 1920x1080 mode. A box of other proportions passes silently, and in neither case
            // is the setup stopped.
            if ((rw != w || rh != h) && rw * h == rh * w)
                QOVLOG_ERROR(gs_pGLPaintLogger,
                             "Multi-output resolution mismatch, configuration is probably incorrect, detected on output "
                             "%s: got %dx%d, expected %dx%d.",
                             output->name.c_str(), int(w), int(h), int(rw), int(rh));
        }
        Box& b = m_oSurfaceBox;
        // The first output replaces the empty starting box instead of being merged with it, so
        // that box's own coordinates do not enter the union. Outputs at 1920 to 3840 and 3840 to
        // 5760 give 1920 to 5760.
        if (b.left < b.right && b.top < b.bottom) {
            b.left = std::min(b.left, output->left);
            b.top = std::min(b.top, output->top);
            b.right = std::max(b.right, output->right);
            b.bottom = std::max(b.bottom, output->bottom);
        } else {
            b = {output->left, output->top, output->right, output->bottom};
        }
        // The period is total / clock: the refresh fraction turned over.
        uint64_t clock = 0, total = 0;
        d.refreshRate(clock, total);
        // The shortest period, that of the fastest output, is kept. The fractions are compared by
        // cross-multiplying, which avoids rounding: holding 1/50 and meeting 1/60, 1 * 60 > 50 * 1
        // holds, so 1/60 replaces it.
        if (!havePeriod) {
            num = total;
            den = clock;
            havePeriod = true;
        } else if (num * clock > den * total) {
            num = total;
            den = clock;
        }
        if (d.transferFunction == modeset::TransferFunction::PQ || d.transferFunction == modeset::TransferFunction::HLG) {
            hdrSeen = true;
            if (d.gammaLutSize > 262143 && display)
                display->fixedFP16Scale = true;
        }
    }
    // A zero clock would make the fraction meaningless, so it is stored as 0 over 1, with a period
    // of 0.
    if (havePeriod && den != 0)
        setFramePeriod(num, den);
    else
        setFramePeriod(0, 1);
    // HDR needs at least one output running PQ or HLG. Otherwise the display information is
    // switched to Gamma; this changes the shared object, so its other holders see it as well.
    if (display && display->hdrMode != Gamma && !hdrSeen) {
        QOVLOG_WARN(gs_pGLPaintLogger, "No HDR display connected, rendering in SDR mode instead");
        display->hdrMode = Gamma;
    }
}

// Sorts the layout by its boxes alone: identical boxes are mirroring, a complete and evenly spaced
// grid of equal boxes is a grid, and whatever fails one of the tests is custom.
MultiOutputMode EGLDevice::getMultiOutputMode() const
{
    if (m_oOutputs.size() < 2)
        return MultiOutputSingle;
    const Output& first = *m_oOutputs.begin()->second;
    bool mirrored = true;
    for (const auto& [crtc, o] : m_oOutputs) {
        mirrored = mirrored && o->left == first.left && o->top == first.top && o->right == first.right &&
                   o->bottom == first.bottom;
    }
    if (mirrored)
        return MultiOutputMirroring;
    const int64_t w = int64_t(first.right) - first.left, h = int64_t(first.bottom) - first.top;
    // Columns map a left edge to the top edges found there, and rows map a top edge to the left
    // edges. A failed insertion means two outputs share a position without all of them being
    // mirrored.
    std::map<int32_t, std::set<int32_t>> columns, rows;
    for (const auto& [crtc, o] : m_oOutputs) {
        if (int64_t(o->right) - o->left != w || int64_t(o->bottom) - o->top != h)
            return MultiOutputCustom;
        if (!columns[o->left].insert(o->top).second || !rows[o->top].insert(o->left).second)
            return MultiOutputCustom;
    }
    // A grid has no holes. Three outputs in an L shape give two rows, but one column holds a
    // single top, so the layout is custom.
    for (const auto& [left, tops] : columns) {
        if (tops.size() != rows.size())
            return MultiOutputCustom;
    }
    for (const auto& [top, lefts] : rows) {
        if (lefts.size() != columns.size())
            return MultiOutputCustom;
    }
    auto evenSteps = [](const std::map<int32_t, std::set<int32_t>>& lines, int64_t size) {
        // A single column or row has no spacing to check, which lets a plain row of outputs count
        // as a grid.
        if (lines.size() < 2)
            return true;
        auto it = lines.begin();
        const int64_t first = it->first;
        const int64_t step = int64_t(std::next(it)->first) - first;
        // Neighbours may not overlap, and the gap may be at most a quarter of the size: with a
        // width of 1920, steps of 1920 to 2400 pass and 2401 does not. The first step then sets
        // the spacing for the remaining ones.
        if (step < size || step - size > size / 4)
            return false;
        int64_t k = 0;
        for (const auto& [pos, others] : lines) {
            if (pos != first + k * step)
                return false;
            ++k;
        }
        return true;
    };
    if (!evenSteps(columns, w) || !evenSteps(rows, h))
        return MultiOutputCustom;
    return MultiOutputGrid;
}

} // namespace svg
