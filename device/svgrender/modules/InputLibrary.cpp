// The module input-libinput: the input source's libinput and libudev calls and the EGL output's
// udev monitor, so that only a run
// that reads input devices maps the two libraries and what they link (libwacom, libevdev,
// libmtdev, GLib's udev helpers).
#include "device/svgrender/internal/LibinputApi.h"
#include "utils/QOVModule.h"

#include <libudev.h>

namespace {

// libinput_event_pointer_get_axis_value_discrete is deprecated in favour of the v120 values;
// the source keeps to the discrete clicks it was written for.
double axisValueDiscrete(libinput_event_pointer* e, libinput_pointer_axis axis)
{
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
    return libinput_event_pointer_get_axis_value_discrete(e, axis);
#pragma GCC diagnostic pop
}

const LibinputApi kLibinput = {
    udev_new,
    udev_unref,
    libinput_device_get_udev_device,
    udev_device_get_parent,
    udev_device_get_sysattr_value,
    udev_device_unref,
    libinput_udev_create_context,
    libinput_unref,
    libinput_log_set_priority,
    libinput_log_set_handler,
    libinput_udev_assign_seat,
    libinput_get_fd,
    libinput_dispatch,
    libinput_get_event,
    libinput_suspend,
    libinput_event_destroy,
    libinput_event_get_type,
    libinput_event_get_device,
    libinput_device_get_name,
    libinput_device_get_user_data,
    libinput_device_set_user_data,
    libinput_device_has_capability,
    libinput_device_keyboard_has_key,
    libinput_device_pointer_has_button,
    libinput_device_touch_get_touch_count,
    libinput_device_led_update,
    libinput_event_get_keyboard_event,
    libinput_event_keyboard_get_time_usec,
    libinput_event_keyboard_get_key,
    libinput_event_keyboard_get_key_state,
    libinput_event_get_pointer_event,
    libinput_event_pointer_get_time_usec,
    libinput_event_pointer_get_dx,
    libinput_event_pointer_get_dy,
    libinput_event_pointer_get_absolute_x_transformed,
    libinput_event_pointer_get_absolute_y_transformed,
    libinput_event_pointer_get_button,
    libinput_event_pointer_get_button_state,
    libinput_event_pointer_get_axis_source,
    libinput_event_pointer_has_axis,
    axisValueDiscrete,
    libinput_event_get_touch_event,
    libinput_event_touch_get_time_usec,
    libinput_event_touch_get_seat_slot,
    libinput_event_touch_get_x_transformed,
    libinput_event_touch_get_y_transformed,
    udev_monitor_new_from_netlink,
    udev_monitor_filter_add_match_subsystem_devtype,
    udev_monitor_enable_receiving,
    udev_monitor_get_fd,
    udev_monitor_receive_device,
    udev_monitor_unref,
    udev_device_get_action,
    udev_device_get_sysname,
};

} // namespace

QOV_MODULE_DEFINE("input-libinput", LibinputApi, kLibinput)
