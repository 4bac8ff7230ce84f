// LcmsModule: every Little CMS call of the engine (the ICC profiles of decoded pictures in
// internal/ImagePixels.cpp, those the screenshot encoders write in internal/IccProfile.cpp) as
// the table of the module "paint-lcms" (modules/LcmsLibrary.cpp), so that a run that meets no
// picture with a profile and writes no wide-gamut screenshot never maps liblcms2. A new call is
// added to QOV_LCMS_FUNCTIONS and made through lcmsModule(). Folder-private.
#pragma once

#include "utils/QOVModule.h"

#include <lcms2.h>

// X(name) for each lcms2 function called here.
#define QOV_LCMS_FUNCTIONS(X)                                                                                          \
    X(cmsBuildGamma)                                                                                                   \
    X(cmsBuildParametricToneCurve)                                                                                     \
    X(cmsCloseProfile)                                                                                                 \
    X(cmsCreateContext)                                                                                                \
    X(cmsCreateRGBProfileTHR)                                                                                          \
    X(cmsCreateTransformTHR)                                                                                           \
    X(cmsCreate_sRGBProfileTHR)                                                                                        \
    X(cmsDeleteContext)                                                                                                \
    X(cmsDeleteTransform)                                                                                              \
    X(cmsDoTransform)                                                                                                  \
    X(cmsFreeToneCurve)                                                                                                \
    X(cmsGetColorSpace)                                                                                                \
    X(cmsGetDeviceClass)                                                                                               \
    X(cmsMLUalloc)                                                                                                     \
    X(cmsMLUfree)                                                                                                      \
    X(cmsMLUsetASCII)                                                                                                  \
    X(cmsOpenProfileFromMemTHR)                                                                                        \
    X(cmsSaveProfileToMem)                                                                                             \
    X(cmsSetProfileVersion)                                                                                            \
    X(cmsWriteRawTag)                                                                                                  \
    X(cmsWriteTag)

namespace svg::internal {

QOV_MODULE_FORWARDING_TABLE(LcmsModule, QOV_LCMS_FUNCTIONS);

inline constexpr const char* kLcmsModuleName = "paint-lcms";

// The table, the module opened by the first call (any thread). Missing (logged once): no profile
// opens or is made, so a picture is drawn as with an unusable profile (as if it had none) and a
// screenshot is written without one.
const LcmsModule& lcmsModule();

// The table of a process without the module: nothing is made, and every cmsBool call is FALSE.
const LcmsModule& missingLcmsModule();

} // namespace svg::internal
