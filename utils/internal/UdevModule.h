// qov::UdevModule: every libudev call of the player (the network interfaces' device facts in
// utils, the camera source in device/svglib/media, the CEC adapters in device/comportfsm) as the
// table of the module "udev" (utils/modules/), so that a run that looks for no device never maps
// libudev. The callers use libudev's header (its types) only. Folder-private to utils,
// device/svglib/media and device/comportfsm; include it from .cpp files only.
//
// Calling libudev: add the function's name to QOV_UDEV_FUNCTIONS and call it as
// qov::udev().name(...). (libudev's udev_list_entry_foreach macro calls the library directly:
// walk the list with udev().udev_list_entry_get_next instead.)
#pragma once

#include "utils/QOVModule.h"

#include <libudev.h>

#define QOV_UDEV_FUNCTIONS(X)                                                                                          \
    X(udev_device_get_action)                                                                                          \
    X(udev_device_get_devnode)                                                                                         \
    X(udev_device_get_devnum)                                                                                          \
    X(udev_device_get_devpath)                                                                                         \
    X(udev_device_get_devtype)                                                                                         \
    X(udev_device_get_property_value)                                                                                  \
    X(udev_device_get_sysattr_value)                                                                                   \
    X(udev_device_get_syspath)                                                                                         \
    X(udev_device_new_from_devnum)                                                                                     \
    X(udev_device_new_from_syspath)                                                                                    \
    X(udev_device_unref)                                                                                               \
    X(udev_enumerate_add_match_subsystem)                                                                              \
    X(udev_enumerate_get_list_entry)                                                                                   \
    X(udev_enumerate_new)                                                                                              \
    X(udev_enumerate_scan_devices)                                                                                     \
    X(udev_enumerate_unref)                                                                                            \
    X(udev_list_entry_get_name)                                                                                        \
    X(udev_list_entry_get_next)                                                                                        \
    X(udev_monitor_enable_receiving)                                                                                   \
    X(udev_monitor_filter_add_match_subsystem_devtype)                                                                 \
    X(udev_monitor_get_fd)                                                                                             \
    X(udev_monitor_new_from_netlink)                                                                                   \
    X(udev_monitor_receive_device)                                                                                     \
    X(udev_monitor_unref)                                                                                              \
    X(udev_new)                                                                                                        \
    X(udev_unref)

namespace qov {

QOV_MODULE_FORWARDING_TABLE(UdevModule, QOV_UDEV_FUNCTIONS);

inline constexpr const char* kUdevModuleName = "udev";

// Opened by the first call (any thread). Missing (logged once): udev_new gives no context and
// every other call fails, so device searches find no device.
const UdevModule& udev();

// The table of a process without the module: no context, no device, every call fails.
const UdevModule& missingUdevModule();

} // namespace qov
