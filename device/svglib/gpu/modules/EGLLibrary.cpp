// The module gpu-egl: the EGL output device's calls over libEGL, libgbm and libpciaccess, so that
// only a run that paints a card maps them.
#include "device/svglib/gpu/internal/EGLModule.h"

namespace {

const svg::gpu::EGLModule s_table = QOV_MODULE_FORWARDING_VALUE(svg::gpu::EGLModule, QOV_EGL_FUNCTIONS);

} // namespace

QOV_MODULE_DEFINE("gpu-egl", svg::gpu::EGLModule, s_table)
