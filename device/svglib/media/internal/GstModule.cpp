#include "device/svglib/media/internal/GstModule.h"

namespace svg {

const GstModule* gstModule()
{
    // Looked up once: a module that is missing stays missing for the process.
    static const GstModule* const s_module = QOVModule::get<GstModule>("media-gstreamer");
    return s_module;
}

} // namespace svg
