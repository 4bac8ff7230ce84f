// DRM mode objects (connector, CRTC, plane) with the kernel ids of the properties the library uses,
// and the DrmProp enumeration of those properties. Plain objects owned by modeset::DrmDevice; every
// operation takes the card's file descriptor, none throws: failures are false / empty results with
// one GLib warning (no domain). One thread at a time.
#pragma once

#include <xf86drmMode.h>

#include <array>
#include <cstdint>
#include <memory>
#include <string>

enum DrmProp {
    SRC_X = 0,
    SRC_Y,
    SRC_W,
    SRC_H,
    CRTC_X,
    CRTC_Y,
    CRTC_W,
    CRTC_H,
    FB_ID,
    CRTC_ID,
    MODE_ID,
    ACTIVE,
    GAMMA_LUT_SIZE,
    GAMMA_LUT,
    CTM,
    HDR_OUTPUT_METADATA,
    MIN_BPC,
    MAX_BPC,
    OUTPUT_BPC,
    OUTPUT_FORMAT,
    COLORSPACE,
    EDID_DATA,
    PLANE_TYPE,
    IN_FORMATS,
    rotation,
};

inline constexpr unsigned DRM_PROP_COUNT = 25;

// Printable name; null above 24.
const char* drmPropName(DrmProp prop);
// The kernel's property name matched when ids are resolved; null above 24.
const char* drmPropKernelName(DrmProp prop);

struct DrmModeInfoFree {
    void operator()(drmModeModeInfo* mode) const;
};
using DrmModeInfoPtr = std::unique_ptr<drmModeModeInfo, DrmModeInfoFree>;

class DrmObject {
public:
    explicit DrmObject(uint32_t objectId = 0) : id(objectId) {}

    uint32_t id;
    std::array<uint32_t, DRM_PROP_COUNT> prop_ids{};

    bool get_prop_ids(int fd, uint32_t objectType);
    bool get_prop_value(int fd, uint32_t objectType, DrmProp prop, uint64_t& value) const;
    bool get_prop_value(int fd, uint32_t objectType, DrmProp prop, uint32_t& value) const;
    bool has(DrmProp prop) const { return unsigned(prop) < DRM_PROP_COUNT && prop_ids[prop] != 0; }
};

class DrmConnector : public DrmObject {
public:
    using DrmObject::DrmObject;

    uint32_t type = 0;
    std::string name;

    static const char* get_type_name(uint32_t type);
    bool init(int fd, bool probe);
    // 1 connected, 2 disconnected, 3 unknown (also when the connector cannot be read).
    int connection(int fd, bool probe) const;
    bool get_prop_value(int fd, DrmProp prop, uint64_t& value) const
    {
        return DrmObject::get_prop_value(fd, DRM_MODE_OBJECT_CONNECTOR, prop, value);
    }
    bool get_prop_value(int fd, DrmProp prop, uint32_t& value) const
    {
        return DrmObject::get_prop_value(fd, DRM_MODE_OBJECT_CONNECTOR, prop, value);
    }
};

class DrmCrtc : public DrmObject {
public:
    using DrmObject::DrmObject;

    bool init(int fd);
    // The current mode, allocated with libdrm's allocator; empty when the CRTC has none.
    DrmModeInfoPtr get_mode(int fd) const;
    bool get_prop_value(int fd, DrmProp prop, uint64_t& value) const
    {
        return DrmObject::get_prop_value(fd, DRM_MODE_OBJECT_CRTC, prop, value);
    }
    bool get_prop_value(int fd, DrmProp prop, uint32_t& value) const
    {
        return DrmObject::get_prop_value(fd, DRM_MODE_OBJECT_CRTC, prop, value);
    }
};

class DrmPlane : public DrmObject {
public:
    using DrmObject::DrmObject;

    uint32_t possible_crtcs = 0;

    bool init(int fd);
    // Adds the centred source and destination rectangles, rotation and FB_ID (not CRTC_ID).
    bool add_fb_centered(drmModeAtomicReqPtr req, uint32_t fbId, uint32_t width, uint32_t height,
                         const drmModeModeInfo& mode) const;
    bool get_prop_value(int fd, DrmProp prop, uint64_t& value) const
    {
        return DrmObject::get_prop_value(fd, DRM_MODE_OBJECT_PLANE, prop, value);
    }
    bool get_prop_value(int fd, DrmProp prop, uint32_t& value) const
    {
        return DrmObject::get_prop_value(fd, DRM_MODE_OBJECT_PLANE, prop, value);
    }
};
