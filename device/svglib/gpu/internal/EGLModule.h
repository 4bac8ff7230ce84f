// EGLModule: every libEGL, libgbm and libpciaccess call of the EGL output device (the window
// system, the device itself and the display-PLL tuning) as the table of the module "gpu-egl"
// (modules/EGLLibrary.cpp), so that a run that paints no card (a preview) maps none of them nor
// what they pull in (libdrm, libwayland-server, the GL dispatch). A new call is added to
// QOV_EGL_FUNCTIONS and made through eglModule(). Only .cpp files of this folder include it.
#pragma once

#include "utils/QOVModule.h"

#include <EGL/egl.h>
#include <gbm.h>
#include <pciaccess.h>

// X(name) for each function called here.
#define QOV_EGL_FUNCTIONS(X) \
    X(eglBindAPI) \
    X(eglChooseConfig) \
    X(eglCreateContext) \
    X(eglCreateWindowSurface) \
    X(eglDestroyContext) \
    X(eglDestroySurface) \
    X(eglGetDisplay) \
    X(eglGetError) \
    X(eglGetProcAddress) \
    X(eglInitialize) \
    X(eglMakeCurrent) \
    X(eglQueryString) \
    X(eglSwapBuffers) \
    X(eglTerminate) \
    X(gbm_bo_get_device) \
    X(gbm_bo_get_format) \
    X(gbm_bo_get_handle_for_plane) \
    X(gbm_bo_get_height) \
    X(gbm_bo_get_modifier) \
    X(gbm_bo_get_offset) \
    X(gbm_bo_get_plane_count) \
    X(gbm_bo_get_stride_for_plane) \
    X(gbm_bo_get_user_data) \
    X(gbm_bo_get_width) \
    X(gbm_bo_set_user_data) \
    X(gbm_create_device) \
    X(gbm_device_destroy) \
    X(gbm_device_get_fd) \
    X(gbm_surface_create) \
    X(gbm_surface_create_with_modifiers2) \
    X(gbm_surface_destroy) \
    X(gbm_surface_lock_front_buffer) \
    X(gbm_surface_release_buffer) \
    X(pci_device_find_by_slot) \
    X(pci_device_map_range) \
    X(pci_device_next) \
    X(pci_device_probe) \
    X(pci_device_unmap_range) \
    X(pci_id_match_iterator_create) \
    X(pci_iterator_destroy) \
    X(pci_system_init)

namespace svg::gpu {

QOV_MODULE_FORWARDING_TABLE(EGLModule, QOV_EGL_FUNCTIONS);

// The table, the module opened on the first call (any thread). When it is missing or refused
// (logged once by QOVModule) every call fails as on a machine without a GPU: no GBM device, no
// EGL display, EGL_FALSE, EGL_NOT_INITIALIZED, no PCI device; the output device then gives its
// usual error.
const EGLModule& eglModule();

// The table of a process without the module, as eglModule() describes it (libpciaccess's calls
// fail with a positive errno, ENODEV, as the library's own do).
const EGLModule& missingEGLModule();

} // namespace svg::gpu
