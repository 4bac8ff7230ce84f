// GLibUPtr: owning pointer to a GObject, released with g_object_unref; the connector's use of the
// shared GLibPtr (utils/GLibPtr.h) for GObject types. Move-only.
#pragma once

#include "utils/GLibPtr.h"

#include <glib-object.h>

namespace glibptr_detail {
template <typename T> void objectUnref(T* p) { g_object_unref(p); }
} // namespace glibptr_detail

template <typename T> using GLibUPtr = GLibPtr<T, glibptr_detail::objectUnref<T>>;

// Adds a reference for a new owner: GLibUPtr<GCancellable> c(glib_ref(other)).
template <typename T> T* glib_ref(T* p) { return p ? static_cast<T*>(g_object_ref(p)) : nullptr; }
