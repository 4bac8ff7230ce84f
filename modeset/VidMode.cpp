#include "modeset/VidMode.h"

#include "modeset/internal/Limits.h"

#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <locale>
#include <mutex>
#include <sstream>
#include <stdexcept>

namespace modeset {

namespace {

constexpr uint32_t kScanMask = DRM_MODE_FLAG_INTERLACE | DRM_MODE_FLAG_DBLSCAN;
constexpr uint32_t kAspectMask = 15u << 19;
constexpr uint32_t kModeTypeUserDef = 32;

bool isBlank(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
}

// A cursor over one modeline, reading as a C-locale stream would.
struct Cursor {
    const char* p;
    const char* end;
    void skipBlanks()
    {
        while (p < end && isBlank(*p))
            ++p;
    }
    bool readUnsigned(uint32_t& v)
    {
        skipBlanks();
        auto r = std::from_chars(p, end, v);
        if (r.ec != std::errc())
            return false;
        p = r.ptr;
        return true;
    }
    bool readDouble(double& v)
    {
        skipBlanks();
        auto r = std::from_chars(p, end, v, std::chars_format::general);
        if (r.ec != std::errc())
            return false;
        p = r.ptr;
        return true;
    }
    bool readChar(char& c, bool skip)
    {
        if (skip)
            skipBlanks();
        if (p >= end)
            return false;
        c = *p++;
        return true;
    }
    std::string readWord()
    {
        skipBlanks();
        const char* s = p;
        while (p < end && !isBlank(*p))
            ++p;
        return std::string(s, p);
    }
};

uint32_t roundHalfAway(double v)
{
    return uint32_t(std::llround(v));
}

std::mutex g_dbPathLock; // guards g_strDbPath
std::string g_strDbPath = VIDMODE_DB_PATH;

} // namespace

void set_vidmode_db_path(const std::string& path)
{
    std::lock_guard<std::mutex> lock(g_dbPathLock);
    g_strDbPath = path;
}

void parse_mode_scan(uint32_t& flags, const std::string& scan)
{
    flags &= ~kScanMask;
    if (scan.empty() || scan == "p" || scan == "progressive")
        return;
    if (scan == "i" || scan == "interlace" || scan == "interlaced")
        flags |= DRM_MODE_FLAG_INTERLACE;
    else if (scan == "d" || scan == "double")
        flags |= DRM_MODE_FLAG_DBLSCAN;
    else
        throw std::invalid_argument(flog::strfmt("unknown scan mode '%s' in vidmode", scan.c_str()));
}

void parse_mode_ar(uint32_t& flags, const std::string& ar)
{
    flags &= ~kAspectMask;
    if (ar.empty() || ar == "0:0" || ar == "x:x" || ar == "16:10")
        return;
    if (ar == "4:3")
        flags |= 1u << 19;
    else if (ar == "16:9")
        flags |= 2u << 19;
    else if (ar == "64:27")
        flags |= 3u << 19;
    else if (ar == "256:135")
        flags |= 4u << 19;
    else
        throw std::invalid_argument(flog::strfmt("unknown aspect ratio '%s' in mode line", ar.c_str()));
}

void parse_modeline(drmModeModeInfo& mode, const std::string& line)
{
    memset(&mode, 0, sizeof mode);
    Cursor c{line.data(), line.data() + line.size()};
    c.skipBlanks();
    std::string namePart;
    size_t eq = line.find('=');
    if (eq != std::string::npos) {
        namePart.assign(c.p, line.data() + eq);
        c.p = line.data() + eq + 1;
    }
    uint32_t w, h, hbp, hfp, vbp, vfp, hs, vs;
    double refresh;
    char hpol, vpol, scan;
    if (!c.readUnsigned(w) || !c.readUnsigned(h) || !c.readDouble(refresh) || !c.readUnsigned(hbp) ||
        !c.readUnsigned(hfp) || !c.readUnsigned(vbp) || !c.readUnsigned(vfp) || !c.readUnsigned(hs) ||
        !c.readUnsigned(vs) || !c.readChar(hpol, true) || !c.readChar(vpol, false) || !c.readChar(scan, true))
        throw std::invalid_argument("Invalid mode line syntax");
    std::string ar = c.readWord();

    if ((hpol != '+' && hpol != '-') || (vpol != '+' && vpol != '-'))
        throw std::invalid_argument("Invalid horizontal / vertical polarity in mode line");
    if (scan != 'p' && scan != 'i' && scan != 'd')
        throw std::invalid_argument("Invalid scan mode in mode line");
    // Written so that NaN fails too.
    if (!(refresh > 1 && refresh <= 1200))
        throw std::invalid_argument("Invalid refresh rate in mode line");
    if (w == 0 || h == 0)
        throw std::invalid_argument("Invalid active width or height in mode line");
    if (hbp == 0 || hfp == 0 || vbp == 0 || vfp == 0)
        throw std::invalid_argument("Invalid margin size in mode line");
    if (hs == 0 || vs == 0)
        throw std::invalid_argument("Invalid horizontal / vertical sync size in mode line");
    uint64_t hss = uint64_t(w) + hfp, hse = hss + hs, ht = hse + hbp;
    if (w > 65535 || hss > 65535 || hse > 65535 || ht > 65535)
        throw std::invalid_argument("Invalid mode line: horizontal total is too high");
    uint64_t vss = uint64_t(h) + vfp, vse = vss + vs, vt = vse + vbp;
    if (h > 65535 || vss > 65535 || vse > 65535 || vt > 65535)
        throw std::invalid_argument("Invalid mode line: vertical total is too high");

    mode.hdisplay = uint16_t(w);
    mode.hsync_start = uint16_t(hss);
    mode.hsync_end = uint16_t(hse);
    mode.htotal = uint16_t(ht);
    mode.vdisplay = uint16_t(h);
    mode.vsync_start = uint16_t(vss);
    mode.vsync_end = uint16_t(vse);
    mode.vtotal = uint16_t(vt);
    double clock = std::round(double(ht) * double(vt) * (refresh * 0.001));
    if (scan == 'i')
        clock = std::floor(clock / 2);
    else if (scan == 'd')
        clock *= 2;
    // The record holds the clock in 32 bits: a line whose clock does not fit is refused, not wrapped.
    if (clock > double(UINT32_MAX))
        throw std::invalid_argument("Invalid mode line: pixel clock is too high");
    mode.clock = uint32_t(clock);
    mode.vrefresh = roundHalfAway(refresh);

    size_t n = 0;
    for (char ch : namePart) {
        if (!isBlank(ch) && n < sizeof mode.name - 1)
            mode.name[n++] = ch;
    }
    if (n == 0)
        snprintf(mode.name, sizeof mode.name, "%ux%u", w, h);

    mode.flags |= hpol == '-' ? DRM_MODE_FLAG_NHSYNC : DRM_MODE_FLAG_PHSYNC;
    mode.flags |= vpol == '-' ? DRM_MODE_FLAG_NVSYNC : DRM_MODE_FLAG_PVSYNC;
    if (scan == 'i')
        mode.flags |= DRM_MODE_FLAG_INTERLACE;
    else if (scan == 'd')
        mode.flags |= DRM_MODE_FLAG_DBLSCAN;
    parse_mode_ar(mode.flags, ar);
    mode.type = kModeTypeUserDef;
}

double get_mode_vrefresh(const drmModeModeInfo& mode)
{
    double total = double(mode.htotal) * double(mode.vtotal);
    if (total == 0)
        return 0;
    double r = double(mode.clock) * 1000.0 / total;
    if (mode.flags & DRM_MODE_FLAG_INTERLACE)
        r *= 2;
    else if (mode.flags & DRM_MODE_FLAG_DBLSCAN)
        r *= 0.5;
    return r;
}

std::string vidmode_modeline_str(const drmModeModeInfo& mode)
{
    double r = get_mode_vrefresh(mode);
    std::ostringstream os;
    os.imbue(std::locale::classic());
    if (r != std::floor(r)) {
        os.setf(std::ios::fixed);
        os.precision(2);
    }
    os << std::string(mode.name, strnlen(mode.name, sizeof mode.name)) << " = " << mode.hdisplay << ' ' << mode.vdisplay
       << ' ' << r << ' ' << int(mode.htotal) - int(mode.hsync_end) << ' ' << int(mode.hsync_start) - int(mode.hdisplay)
       << ' ' << int(mode.vtotal) - int(mode.vsync_end) << ' ' << int(mode.vsync_start) - int(mode.vdisplay) << ' '
       << int(mode.hsync_end) - int(mode.hsync_start) << ' ' << int(mode.vsync_end) - int(mode.vsync_start) << ' '
       << (mode.flags & DRM_MODE_FLAG_NHSYNC ? '-' : '+') << (mode.flags & DRM_MODE_FLAG_NVSYNC ? '-' : '+') << ' '
       << (mode.flags & DRM_MODE_FLAG_INTERLACE ? 'i'
           : mode.flags & DRM_MODE_FLAG_DBLSCAN ? 'd'
                                                : 'p')
       << ' ';
    switch ((mode.flags & kAspectMask) >> 19) {
    case 0:
        os << (uint32_t(mode.hdisplay) * 10 == uint32_t(mode.vdisplay) * 16 ? "16:10" : "0:0");
        break;
    case 1:
        os << "4:3";
        break;
    case 2:
        os << "16:9";
        break;
    case 3:
        os << "64:27";
        break;
    case 4:
        os << "256:135";
        break;
    default:
        os << "x:x";
        break;
    }
    return os.str();
}

namespace {

void addLine(const std::string& line, std::vector<drmModeModeInfo>& db, flog::Logger& logger)
{
    if (line.size() > kMaxModelineLength) {
        logger.log(flog::Error, "ignored invalid video modes DB line '%.64s...'", line.c_str());
        return;
    }
    try {
        drmModeModeInfo mode;
        parse_modeline(mode, line);
        logger.log(flog::Debug, "vidmodedb parsed '%s'", line.c_str());
        db.push_back(mode);
    } catch (const std::exception&) {
        logger.log(flog::Error, "ignored invalid video modes DB line '%s'", line.c_str());
    }
}

// One line after leading blanks: "#" lines are comments.
template <typename NextChar, typename ReadRest>
void readLines(NextChar nextChar, ReadRest readRest, std::vector<drmModeModeInfo>& db, flog::Logger& logger)
{
    for (;;) {
        int c = nextChar();
        if (c == EOF)
            return;
        if (isBlank(char(c)))
            continue;
        std::string line;
        bool atEnd = readRest(line);
        if (c != '#')
            addLine(char(c) + line, db, logger);
        if (atEnd)
            return;
    }
}

} // namespace

void load_vidmode_db(const std::string& path, std::vector<drmModeModeInfo>& db, flog::Logger& logger)
{
    FILE* f = fopen(path.c_str(), "r");
    if (!f)
        throw logger.system_error("open vidmode DB '" + path + "'");
    struct Closer {
        FILE* f;
        ~Closer() { fclose(f); }
    } closer{f};
    readLines([&] { return getc(f); },
              [&](std::string& rest) {
                  int ch;
                  while ((ch = getc(f)) != EOF && ch != '\n')
                      rest += char(ch);
                  if (ch == EOF && ferror(f))
                      throw logger.system_error("read from video modes DB '" + path + "'");
                  return ch == EOF;
              },
              db, logger);
    if (ferror(f))
        throw logger.system_error("read from video modes DB '" + path + "'");
}

void load_vidmode_db_text(const std::string& text, std::vector<drmModeModeInfo>& db, flog::Logger& logger)
{
    size_t pos = 0;
    readLines([&] { return pos < text.size() ? int(static_cast<unsigned char>(text[pos++])) : EOF; },
              [&](std::string& rest) {
                  size_t nl = text.find('\n', pos);
                  if (nl == std::string::npos) {
                      rest = text.substr(pos);
                      pos = text.size();
                      return true;
                  }
                  rest = text.substr(pos, nl - pos);
                  pos = nl + 1;
                  return false;
              },
              db, logger);
}

bool get_from_modedb(drmModeModeInfo& mode, const std::vector<drmModeModeInfo>& db, const ScanParams& params,
                     flog::Logger& logger)
{
    uint32_t flags = 0;
    if (!params.scan.empty())
        parse_mode_scan(flags, params.scan);
    if (!params.ar.empty())
        parse_mode_ar(flags, params.ar);
    logger.log(flog::Debug, "searching in video mode db (%zu) for mode %ux%u@%g %s %s (0x%x)", db.size(), params.width,
               params.height, params.vrefresh, params.scan.c_str(), params.ar.c_str(), flags);
    uint32_t mask = kScanMask | ((flags & kAspectMask) ? kAspectMask : 0);
    long long wanted = std::llround(params.vrefresh);
    for (const auto& e : db) {
        logger.log(flog::Debug, "modedb entry %s %ux%u@%u 0x%x / 0x%x", e.name, e.hdisplay, e.vdisplay, e.vrefresh,
                   e.flags, e.flags & mask);
        if (e.hdisplay == params.width && e.vdisplay == params.height && (e.flags & mask) == (flags & mask) &&
            e.vrefresh == wanted && std::trunc(params.vrefresh - get_mode_vrefresh(e)) == 0) {
            logger.log(flog::Debug, "match found");
            mode = e;
            return true;
        }
    }
    logger.log(flog::Debug, "no match found");
    return false;
}

bool get_from_modedb(drmModeModeInfo& mode, const ScanParams& params, flog::Logger& logger)
{
    // A throwing initialiser leaves the static uninitialised, so the next call loads again.
    static const std::vector<drmModeModeInfo> db = [&] {
        std::string path;
        {
            std::lock_guard<std::mutex> lock(g_dbPathLock);
            path = g_strDbPath;
        }
        std::vector<drmModeModeInfo> v;
        load_vidmode_db(path, v, logger);
        return v;
    }();
    return get_from_modedb(mode, db, params, logger);
}

} // namespace modeset
