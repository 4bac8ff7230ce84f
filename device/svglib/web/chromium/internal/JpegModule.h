// JpegModule: libturbojpeg's calls of the screencast frame decoder (internal/FrameDecoder.cpp) as
// the table of the module "chromium-jpeg" (modules/JpegLibrary.cpp), so that only a run that
// shows a browser view's JPEG frames maps libturbojpeg. A new call is added to
// QOV_TURBOJPEG_FUNCTIONS and made through jpegModule(). Folder-private.
#pragma once

#include "utils/QOVModule.h"

#include <turbojpeg.h>

// X(name) for each libturbojpeg function called here.
#define QOV_TURBOJPEG_FUNCTIONS(X)                                                                                     \
    X(tjDecompress2)                                                                                                   \
    X(tjDecompressHeader3)                                                                                             \
    X(tjDestroy)                                                                                                       \
    X(tjGetErrorStr2)                                                                                                  \
    X(tjInitDecompress)

namespace svg::chromium {

QOV_MODULE_FORWARDING_TABLE(JpegModule, QOV_TURBOJPEG_FUNCTIONS);

inline constexpr const char* kJpegModuleName = "chromium-jpeg";

// The table, the module opened by the first call (any thread). Missing (logged once): no decoder
// is made, so each JPEG frame fails with the decoder's "no decoder" error.
const JpegModule& jpegModule();

// The table of a process without the module: no decoder, every call fails, and the error text
// names the missing module.
const JpegModule& missingJpegModule();

} // namespace svg::chromium
