/*
 * Reads connectors, CRTCs and planes from the kernel and builds the plane part of an atomic
 * request. Each init fetches its object by id, keeps what it needs, frees the libdrm structure and
 * then resolves property names to kernel ids through get_prop_ids. Those ids are the shared state:
 * later value reads and add_fb_centered look them up by DrmProp, so init must come first. An id of
 * 0 means the object lacks that property.
 */
#include "modeset/DrmObject.h"

#include "modeset/DrmApi.h"
#include "modeset/internal/Libdrm.h"

#include <glib.h>

#include <cerrno>
#include <cstring>

using modeset::drmApi;

namespace {

// printable is the name shown to people, kernel the exact text compared with the driver's; they
// differ for some entries, such as MAX_BPC and "max bpc".
struct PropNames {
    const char* printable;
    const char* kernel;
};

// Indexed by DrmProp, so the rows must keep the order of that enum; a misplaced row would resolve
// the wrong property without any error.
constexpr PropNames kPropNames[DRM_PROP_COUNT] = {
    {"SRC_X", "SRC_X"},
    {"SRC_Y", "SRC_Y"},
    {"SRC_W", "SRC_W"},
    {"SRC_H", "SRC_H"},
    {"CRTC_X", "CRTC_X"},
    {"CRTC_Y", "CRTC_Y"},
    {"CRTC_W", "CRTC_W"},
    {"CRTC_H", "CRTC_H"},
    {"FB_ID", "FB_ID"},
    {"CRTC_ID", "CRTC_ID"},
    {"MODE_ID", "MODE_ID"},
    {"ACTIVE", "ACTIVE"},
    {"GAMMA_LUT_SIZE", "GAMMA_LUT_SIZE"},
    {"GAMMA_LUT", "GAMMA_LUT"},
    {"CTM", "CTM"},
    {"HDR_OUTPUT_METADATA", "HDR_OUTPUT_METADATA"},
    {"MIN_BPC", "min bpc"},
    {"MAX_BPC", "max bpc"},
    {"OUTPUT_BPC", "output bpc"},
    {"OUTPUT_FORMAT", "output format"},
    {"COLORSPACE", "Colorspace"},
    {"EDID_DATA", "EDID"},
    {"PLANE_TYPE", "type"},
    {"IN_FORMATS", "IN_FORMATS"},
    {"rotation", "rotation"},
};

// Indexed by the kernel's connector type number, so the order is fixed: 11 is HDMI-A.
constexpr const char* kConnectorTypeNames[] = {
    "Unknown", "VGA", "DVI-I",  "DVI-D",  "DVI-A", "Composite", "SVIDEO",  "LVDS", "Component",
    "DIN",     "DP",  "HDMI-A", "HDMI-B", "TV",    "eDP",       "Virtual", "DSI",  "DPI",
};

// With probe the kernel examines the connector again, which can be slow; without it the last known
// state is returned.
drmModeConnectorPtr readConnector(int fd, uint32_t id, bool probe)
{
    return probe ? drmApi().getConnector(fd, id) : drmApi().getConnectorCurrent(fd, id);
}

} // namespace

const char* drmPropName(DrmProp prop)
{
    // The unsigned cast turns a negative value into a large one, so one comparison covers both
    // ends.
    return unsigned(prop) < DRM_PROP_COUNT ? kPropNames[prop].printable : nullptr;
}

const char* drmPropKernelName(DrmProp prop)
{
    return unsigned(prop) < DRM_PROP_COUNT ? kPropNames[prop].kernel : nullptr;
}

void DrmModeInfoFree::operator()(drmModeModeInfo* mode) const
{
    modeset::libdrm().drmModeFreeModeInfo(mode);
}

// Matches each property the object reports against kPropNames. A known name the object lacks is no
// failure and leaves its id at 0. If a property cannot be read the result is false, but ids found
// before it stay set.
bool DrmObject::get_prop_ids(int fd, uint32_t objectType)
{
    const auto& api = drmApi();
    drmModeObjectPropertiesPtr props = api.objectGetProperties(fd, id, objectType);
    if (!props) {
        g_log(nullptr, G_LOG_LEVEL_WARNING, "failed to get properties for DRM object %u of type %u", id, objectType);
        return false;
    }
    bool ok = true;
    for (uint32_t i = 0; i < props->count_props; ++i) {
        drmModePropertyPtr p = api.getProperty(fd, props->props[i]);
        if (!p) {
            g_log(nullptr, G_LOG_LEVEL_WARNING, "failed to get property with ID %u for DRM object %u of type %u",
                  props->props[i], id, objectType);
            ok = false;
            // Leaves the loop rather than the function, so that props is still freed below.
            break;
        }
        for (unsigned k = 0; k < DRM_PROP_COUNT; ++k) {
            // The first property of a name wins.
            if (prop_ids[k] == 0 && strncmp(p->name, kPropNames[k].kernel, DRM_PROP_NAME_LEN) == 0)
                prop_ids[k] = p->prop_id;
        }
        api.freeProperty(p);
    }
    api.freeObjectProperties(props);
    return ok;
}

// Fetches the object's properties anew on each call, so the value is current, and finds the one
// whose id get_prop_ids stored. On failure value is left untouched.
bool DrmObject::get_prop_value(int fd, uint32_t objectType, DrmProp prop, uint64_t& value) const
{
    uint32_t pid = unsigned(prop) < DRM_PROP_COUNT ? prop_ids[prop] : 0;
    if (pid == 0) {
        g_log(nullptr, G_LOG_LEVEL_WARNING, "requested property not present on object %u", id);
        return false;
    }
    const auto& api = drmApi();
    drmModeObjectPropertiesPtr props = api.objectGetProperties(fd, id, objectType);
    if (!props) {
        g_log(nullptr, G_LOG_LEVEL_WARNING, "failed to get properties for object %u", id);
        return false;
    }
    bool found = false;
    for (uint32_t i = 0; i < props->count_props; ++i) {
        if (props->props[i] == pid) {
            value = props->prop_values[i];
            found = true;
            break;
        }
    }
    api.freeObjectProperties(props);
    if (!found)
        g_log(nullptr, G_LOG_LEVEL_WARNING, "requested property not found on object %u", id);
    return found;
}

bool DrmObject::get_prop_value(int fd, uint32_t objectType, DrmProp prop, uint32_t& value) const
{
    uint64_t v = 0;
    if (!get_prop_value(fd, objectType, prop, v))
        return false;
    // Refused rather than cut to its low 32 bits, which could pass for a valid value.
    if (v > 0xFFFFFFFFull) {
        g_log(nullptr, G_LOG_LEVEL_WARNING, "requested property for object %u has out of bound value for 32-bits", id);
        return false;
    }
    value = uint32_t(v);
    return true;
}

const char* DrmConnector::get_type_name(uint32_t type)
{
    return type < G_N_ELEMENTS(kConnectorTypeNames) ? kConnectorTypeNames[type] : "<unknown>";
}

// The name joins type and per-type number, as in HDMI-A-1. Type and name are already set if
// resolving the properties then fails.
bool DrmConnector::init(int fd, bool probe)
{
    drmModeConnectorPtr c = readConnector(fd, id, probe);
    if (!c) {
        g_log(nullptr, G_LOG_LEVEL_WARNING, "failed to get DRM connector %u", id);
        return false;
    }
    type = c->connector_type;
    char* text = g_strdup_printf("%s-%u", get_type_name(type), c->connector_type_id);
    name = text;
    g_free(text);
    drmApi().freeConnector(c);
    return get_prop_ids(fd, DRM_MODE_OBJECT_CONNECTOR);
}

int DrmConnector::connection(int fd, bool probe) const
{
    drmModeConnectorPtr c = readConnector(fd, id, probe);
    if (!c) {
        g_log(nullptr, G_LOG_LEVEL_WARNING, "failed to get DRM connector %u", id);
        return DRM_MODE_UNKNOWNCONNECTION;
    }
    // Copied out first, as c is gone after freeConnector.
    int state = c->connection;
    drmApi().freeConnector(c);
    return state;
}

bool DrmCrtc::init(int fd)
{
    // Fetched only to prove that the CRTC exists; nothing is kept from it.
    drmModeCrtcPtr c = drmApi().getCrtc(fd, id);
    if (!c) {
        g_log(nullptr, G_LOG_LEVEL_WARNING, "failed to get DRM CRTC %u", id);
        return false;
    }
    drmApi().freeCrtc(c);
    return get_prop_ids(fd, DRM_MODE_OBJECT_CRTC);
}

// Follows the MODE_ID property to its blob and returns a copy that outlives the blob. Each failure
// gives an empty pointer, the same as a CRTC without a mode.
DrmModeInfoPtr DrmCrtc::get_mode(int fd) const
{
    uint64_t v = 0;
    // The qualified name is required: DrmCrtc's own get_prop_value overloads hide the
    // four-argument ones of the base.
    if (!DrmObject::get_prop_value(fd, DRM_MODE_OBJECT_CRTC, MODE_ID, v))
        return {};
    if (v > 0xFFFFFFFFull) {
        g_log(nullptr, G_LOG_LEVEL_WARNING, "requested property for object %u has out of bound value for 32-bits", id);
        return {};
    }
    if (v == 0)
        return {};
    const auto& api = drmApi();
    drmModePropertyBlobPtr blob = api.getPropertyBlob(fd, uint32_t(v));
    if (!blob) {
        // A blob that vanished since the read is no fault worth a message.
        if (errno != ENOENT)
            g_log(nullptr, G_LOG_LEVEL_WARNING, "failed to get mode blob from CRTC %u", id);
        return {};
    }
    DrmModeInfoPtr mode;
    // The size must match exactly before the copy, or memcpy could read past the end of the blob.
    if (blob->length != sizeof(drmModeModeInfo)) {
        g_log(nullptr, G_LOG_LEVEL_WARNING, "bad mode blob size on mode blob from CRTC %u (got %u expected %zu)", id,
              blob->length, sizeof(drmModeModeInfo));
    } else {
        // Allocated by libdrm because DrmModeInfoFree hands it back to libdrm.
        mode.reset(static_cast<drmModeModeInfo*>(modeset::libdrm().drmMalloc(sizeof(drmModeModeInfo))));
        if (mode)
            memcpy(mode.get(), blob->data, sizeof(drmModeModeInfo));
    }
    api.freePropertyBlob(blob);
    return mode;
}

bool DrmPlane::init(int fd)
{
    drmModePlanePtr p = drmApi().getPlane(fd, id);
    if (!p) {
        g_log(nullptr, G_LOG_LEVEL_WARNING, "failed to get DRM plane %u", id);
        return false;
    }
    // A bit mask in which bit n stands for the CRTC at index n of the card's list, not for a CRTC
    // id.
    possible_crtcs = p->possible_crtcs;
    drmApi().freePlane(p);
    return get_prop_ids(fd, DRM_MODE_OBJECT_PLANE);
}

// Crops what exceeds the mode and centres what is smaller, with no scaling since source and
// destination sizes are equal. A 2560 wide buffer on a 1920 wide mode gets SRC_X 320, SRC_W 1920,
// CRTC_X 0 and CRTC_W 1920.
bool DrmPlane::add_fb_centered(drmModeAtomicReqPtr req, uint32_t fbId, uint32_t width, uint32_t height,
                               const drmModeModeInfo& mode) const
{
    const uint32_t hd = mode.hdisplay, vd = mode.vdisplay;
    const uint32_t w = width < hd ? width : hd;
    const uint32_t h = height < vd ? height : vd;
    // Source coordinates are 16.16 fixed point, hence the shifts: 320 becomes 20971520.
    // Destination coordinates are whole pixels.
    const struct {
        DrmProp prop;
        uint64_t value;
    } sets[] = {
        {SRC_X, uint64_t(uint32_t(((width - w) / 2) << 16))},
        {SRC_Y, uint64_t(uint32_t(((height - h) / 2) << 16))},
        {SRC_W, uint64_t(uint32_t(w << 16))},
        {SRC_H, uint64_t(uint32_t(h << 16))},
        {CRTC_X, (hd - w) / 2},
        {CRTC_Y, (vd - h) / 2},
        {CRTC_W, w},
        {CRTC_H, h},
        {rotation, 1},
        {FB_ID, fbId},
    };
    for (const auto& s : sets) {
        // Stops at the first refusal; properties added before it remain in req, so a caller should
        // not commit that request.
        if (drmApi().atomicAddProperty(req, id, prop_ids[s.prop], s.value) < 0)
            return false;
    }
    return true;
}
