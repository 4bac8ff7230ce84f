// GLibPtr: holds one reference of a GLib-counted object and drops it when destroyed or given a
// new object. GLibPtr<T> holds a GObject: storing a floating reference sinks it, copying adds a
// reference. Other counted types name their release (and, to be copyable, add-reference)
// function: GLibPtr<JsonNode, json_node_unref> is move-only. Not thread-safe on its own.
#pragma once

#include <glib-object.h>

#include <utility>

namespace glibptr_detail {
template <typename T> void objectUnref(T* p) { g_object_unref(p); }
template <typename T> T* objectRef(T* p) { return static_cast<T*>(g_object_ref(p)); }
// GObject holders copy with g_object_ref; other release functions give no copy unless named.
template <typename T, void (*Release)(T*)> constexpr T* (*defaultAddRef())(T*)
{
    if constexpr (Release == &objectUnref<T>)
        return &objectRef<T>;
    else
        return nullptr;
}
} // namespace glibptr_detail

template <typename T, void (*Release)(T*) = glibptr_detail::objectUnref<T>,
          T* (*AddRef)(T*) = glibptr_detail::defaultAddRef<T, Release>()>
class GLibPtr {
public:
    GLibPtr() = default;
    // Takes over one reference (does not add one); a floating GObject reference is sunk.
    explicit GLibPtr(T* p) : m_p(adopt(p)) {}
    GLibPtr(GLibPtr&& o) noexcept : m_p(std::exchange(o.m_p, nullptr)) {}
    GLibPtr& operator=(GLibPtr&& o) noexcept
    {
        if (this != &o)
            reset(std::exchange(o.m_p, nullptr));
        return *this;
    }
    GLibPtr& operator=(T* p)
    {
        reset(p);
        return *this;
    }
    // A copy holds a reference of its own.
    GLibPtr(const GLibPtr& o)
        requires(AddRef != nullptr)
        : m_p(o.m_p ? AddRef(o.m_p) : nullptr)
    {
    }
    GLibPtr& operator=(const GLibPtr& o)
        requires(AddRef != nullptr)
    {
        if (this != &o)
            reset(o.m_p ? AddRef(o.m_p) : nullptr);
        return *this;
    }
    ~GLibPtr() { reset(nullptr); }

    // Takes over one reference of p (sinking a floating one) and drops the one held.
    void reset(T* p = nullptr)
    {
        T* old = std::exchange(m_p, adopt(p));
        if (old)
            Release(old);
    }
    T* release() { return std::exchange(m_p, nullptr); }
    T* get() const { return m_p; }
    T* operator->() const { return m_p; }
    explicit operator bool() const { return m_p != nullptr; }

private:
    static T* adopt(T* p)
    {
        if constexpr (Release == &glibptr_detail::objectUnref<T>) {
            if (p && g_object_is_floating(p))
                g_object_ref_sink(p);
        }
        return p;
    }

    T* m_p = nullptr;
};
