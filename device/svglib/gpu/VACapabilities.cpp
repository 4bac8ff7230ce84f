// What the VA driver offers, described at DEBUG while a decoder is set up: image formats, surface
// attributes, video-processor filters and deinterlacing methods, colour standards.
#include "device/svglib/gpu/VADecoder.h"

#include "device/svglib/gpu/VAFactory.h"
#include "device/svglib/gpu/internal/VAApi.h"
#include "device/svglib/gpu/internal/VACapabilities.h"
#include "device/svglib/gpu/internal/VALog.h"

#include <cstring>
#include <vector>

namespace svg {

using gpu::gs_pPaintLogger;
using gpu::vaApi;
using gpu::vaErrorText;

namespace {

// The number of a driver's enumeration value: drivers may answer values this libva does not
// name, which must not be loaded as the enumeration type.
template <class E> int raw(const E& value)
{
    // The copy below takes sizeof(int) bytes out of value, so an enumeration of another size would
    // be read past its end or only in part.
    static_assert(sizeof(E) == sizeof(int), "VA enumerations are int-sized");
    int v;
    std::memcpy(&v, &value, sizeof v);
    return v;
}

// Puts ", " between items by testing the text so far, not the index, so empty items at the front
// leave no separator: {"", "a"} gives "a", and an empty list gives "".
std::string join(const std::vector<std::string>& items)
{
    std::string text;
    for (const std::string& item : items) {
        if (!text.empty())
            text += ", ";
        text += item;
    }
    return text;
}

// Unpacks the code from the lowest byte up: 0x3231564E gives 4E 56 31 32, which reads "NV12". The
// length is passed explicitly, so a zero byte stays in the string, though it ends the text where
// logFormats() prints it through c_str().
std::string fourccText(uint32_t f)
{
    const char c[4] = {char(f & 0xFF), char((f >> 8) & 0xFF), char((f >> 16) & 0xFF), char(f >> 24)};
    return std::string(c, 4);
}

const char* filterName(int type)
{
    static const char* const names[] = {nullptr,
                                        "noise reduction",
                                        "deinterlacing",
                                        "sharpening",
                                        "color balance",
                                        "skin tone enhancement",
                                        "total color correction",
                                        "HVS noise reduction",
                                        "high dynamic range tone mapping"};
    return type > 0 && type < int(sizeof names / sizeof *names) ? names[type] : "???";
}

const char* deinterlacingName(int type)
{
    static const char* const names[] = {nullptr, "bob", "weave", "motion adaptive", "motion compensated"};
    return type > 0 && type < int(sizeof names / sizeof *names) ? names[type] : "???";
}

// Fourteen entries, indexed by VAProcColorStandardType, so 1 to 13 are named. A new name belongs
// at the position of its enumeration value; an insertion in the middle would shift the names after
// it.
const char* colorStandardName(int type)
{
    static const char* const names[] = {nullptr,
                                        "BT.601",
                                        "BT.709",
                                        "BT.470-2 System M",
                                        "BT.470-2 System B, G",
                                        "SMPTE-170M",
                                        "SMPTE-240M",
                                        "generic film",
                                        "sRGB",
                                        "stRGB",
                                        "xvYCC601",
                                        "xvYCC709",
                                        "ITU-R BT.2020",
                                        "explicitly specified color properties"};
    return type > 0 && type < int(sizeof names / sizeof *names) ? names[type] : "???";
}

} // namespace

namespace gpu {

// Attributes of a type the switch does not list are dropped, so the text can show fewer items than
// count. A count of 0 gives an empty text, and the array is not read then.
std::string surfaceAttributesText(const VASurfaceAttrib* attributes, unsigned count)
{
    std::vector<std::string> items;
    for (unsigned i = 0; i < count; ++i) {
        const VASurfaceAttrib& a = attributes[i];
        const int v = a.value.value.i;
        std::string item;
        switch (raw(a.type)) {
        case VASurfaceAttribPixelFormat:
            item = "pixel format: " + fourccText(uint32_t(v)) + " ";
            break;
        case VASurfaceAttribMinWidth:
            item = strfmt("min width: %d ", v);
            break;
        case VASurfaceAttribMaxWidth:
            item = strfmt("max width: %d ", v);
            break;
        case VASurfaceAttribMinHeight:
            item = strfmt("min height: %d ", v);
            break;
        case VASurfaceAttribMaxHeight:
            item = strfmt("max height: %d ", v);
            break;
        case VASurfaceAttribMemoryType:
            item = strfmt("memory types: 0x%08x ", unsigned(v));
            break;
        case VASurfaceAttribExternalBufferDescriptor:
            item = "ext buf desc ";
            break;
        case VASurfaceAttribUsageHint:
            item = strfmt("usage hints: 0x%08x ", unsigned(v));
            break;
        default:
            continue;
        }
        // The two flags are independent: an attribute with both reads "min width: 16
        // (read)(write)". The blank that ends each text above separates it from these marks.
        if (a.flags & VA_SURFACE_ATTRIB_GETTABLE)
            item += "(read)";
        if (a.flags & VA_SURFACE_ATTRIB_SETTABLE)
            item += "(write)";
        items.push_back(item);
    }
    return join(items);
}

std::string colorStandardsText(const VAProcColorStandardType* standards, unsigned count)
{
    std::vector<std::string> items;
    for (unsigned i = 0; i < count; ++i) {
        if (raw(standards[i]) != VAProcColorStandardNone)
            items.push_back(colorStandardName(raw(standards[i])));
    }
    return join(items);
}

} // namespace gpu

// Called by init() with the factory's mutex held, and only when DEBUG is enabled. A failed query
// is logged and ends the listing, but does not make init() fail.
void VADecoder::logFormats()
{
    VADisplay dpy = m_pFactory->display();
    const int max = vaApi().maxNumImageFormats(dpy);
    QOVLOG_DEBUG(gs_pPaintLogger, "Maximum number of VA formats: %d", max);
    // The driver writes into this array without being told its length, so it has to hold the
    // maximum the driver announced. A negative maximum becomes an empty array.
    std::vector<VAImageFormat> formats(size_t(max > 0 ? max : 0));
    int count = 0;
    const VAStatus status = vaApi().queryImageFormats(dpy, formats.data(), &count);
    if (status != VA_STATUS_SUCCESS) {
        QOVLOG_ERROR(gs_pPaintLogger, "The VA formats cannot be querried: %s", vaErrorText(status).c_str());
        return;
    }
    QOVLOG_DEBUG(gs_pPaintLogger, "Number of VA formats: %d", count);
    // The driver's number is logged as it came, then limited to the array: with 20 entries and an
    // answer of 25, the loop stops at 20.
    count = std::max(0, std::min(count, int(formats.size())));
    std::vector<std::string> items;
    for (int i = 0; i < count; ++i) {
        const VAImageFormat& f = formats[size_t(i)];
        std::string item = strfmt("%s %s %dbpp", fourccText(f.fourcc).c_str(),
                                  f.byte_order == VA_MSB_FIRST ? "MSB" : "LSB", int(f.bits_per_pixel));
        switch (f.fourcc) {
        case VA_FOURCC_BGRA: case VA_FOURCC_RGBA: case VA_FOURCC_ARGB: case VA_FOURCC_XRGB: case VA_FOURCC_ABGR:
        case VA_FOURCC_XBGR: case VA_FOURCC_RGBX: case VA_FOURCC_RGBP: case VA_FOURCC_BGRX: case VA_FOURCC_BGRP:
            item += strfmt(" depth: %d red: 0x%08x green: 0x%08x blue: 0x%08x alpha: 0x%08x", int(f.depth),
                           f.red_mask, f.green_mask, f.blue_mask, f.alpha_mask);
            break;
        default:
            break;
        }
        items.push_back(item);
    }
    QOVLOG_DEBUG(gs_pPaintLogger, "VA formats: %s", join(items).c_str());
}

// Needs m_uProcContext, so init() calls it after creating the video processor context, with the
// factory's mutex held.
void VADecoder::logFilters()
{
    VADisplay dpy = m_pFactory->display();
    VAProcFilterType filters[10] = {};
    // Goes in as the capacity of the array and comes back as the driver's number, hence the second
    // limit of 10 in the loop.
    unsigned count = 10;
    const VAStatus status = vaApi().queryVideoProcFilters(dpy, m_uProcContext, filters, &count);
    if (status != VA_STATUS_SUCCESS) {
        QOVLOG_ERROR(gs_pPaintLogger, "The VA video processor filters cannot be querried: %s",
                     vaErrorText(status).c_str());
        return;
    }
    QOVLOG_DEBUG(gs_pPaintLogger, "Number of VA video processor filters: %u", count);
    std::vector<std::string> items;
    for (unsigned i = 0; i < std::min(count, 10u); ++i) {
        const int type = raw(filters[i]);
        if (type == VAProcFilterNone)
            continue;
        std::string item = filterName(type);
        // A failed inner query gives an empty text, so the item then reads "deinterlacing ()" and
        // the listing goes on.
        if (type == VAProcFilterDeinterlacing)
            item += " (" + deinterlacingCaps() + ")";
        items.push_back(item);
    }
    QOVLOG_DEBUG(gs_pPaintLogger, "VA video processor filters: %s", join(items).c_str());
}

// Takes no lock of its own: it runs inside logFilters(), under the mutex init() holds, and a
// std::mutex must not be locked twice by one thread.
std::string VADecoder::deinterlacingCaps()
{
    VADisplay dpy = m_pFactory->display();
    // Zeroed entries equal VAProcDeinterlacingNone, so those the driver leaves unwritten are
    // skipped below.
    VAProcFilterCapDeinterlacing caps[5] = {};
    unsigned count = 5;
    const VAStatus status =
        vaApi().queryVideoProcFilterCaps(dpy, m_uProcContext, VAProcFilterDeinterlacing, caps, &count);
    if (status != VA_STATUS_SUCCESS) {
        QOVLOG_ERROR(gs_pPaintLogger, "The VA video processor deinterlacing caps cannot be querried: %s",
                     vaErrorText(status).c_str());
        return "";
    }
    QOVLOG_DEBUG(gs_pPaintLogger, "Number of VA video processor deinterlacing caps: %u", count);
    std::vector<std::string> items;
    for (unsigned i = 0; i < std::min(count, 5u); ++i) {
        if (raw(caps[i].type) != VAProcDeinterlacingNone)
            items.push_back(deinterlacingName(raw(caps[i].type)));
    }
    return join(items);
}

} // namespace svg
