// GifModule: giflib's calls of the animated-GIF surface (GIFVideoSurface.cpp) as the table of the
// module "media-gif" (modules/GifLibrary.cpp), so that only a run that shows a GIF maps giflib.
// A new call is added to QOV_GIF_FUNCTIONS and made through gifModule(). Folder-private.
#pragma once

#include "utils/QOVModule.h"

#include <gif_lib.h>

// X(name) for each giflib function called here.
#define QOV_GIF_FUNCTIONS(X)                                                                                           \
    X(DGifCloseFile)                                                                                                   \
    X(DGifGetExtension)                                                                                                \
    X(DGifGetExtensionNext)                                                                                            \
    X(DGifGetImageDesc)                                                                                                \
    X(DGifGetLine)                                                                                                     \
    X(DGifGetRecordType)                                                                                               \
    X(DGifOpen)                                                                                                        \
    X(GifErrorString)

namespace svg {

QOV_MODULE_FORWARDING_TABLE(GifModule, QOV_GIF_FUNCTIONS);

inline constexpr const char* kGifModuleName = "media-gif";

// The table, the module opened by the first call (any thread). Missing (logged once): no GIF
// opens, and GifErrorString names the missing module, so each GIF fails with the decoder's error.
const GifModule& gifModule();

// The table of a process without the module: no GIF opens, every reading call gives GIF_ERROR,
// and GifErrorString names the missing module.
const GifModule& missingGifModule();

} // namespace svg
