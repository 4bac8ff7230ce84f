// The texts of VA capabilities: surface attributes and colour standards (the decoder's set-up and
// pipeline logs). Pure functions.
#pragma once

#include <va/va.h>
#include <va/va_vpp.h>

#include <string>

namespace svg::gpu {

std::string surfaceAttributesText(const VASurfaceAttrib* attributes, unsigned count);
std::string colorStandardsText(const VAProcColorStandardType* standards, unsigned count);

} // namespace svg::gpu
