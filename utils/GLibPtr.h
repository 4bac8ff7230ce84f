// GLibPtr: holds one reference of a GLib-counted object and drops it when destroyed or given a
// new object. GLibPtr<T> holds a GObject: storing a floating reference sinks it, copying adds a
// reference. Other counted types name their release function and are move-only:
// GLibPtr<JsonNode, json_node_unref>. Not thread-safe on its own.
#pragma once

#include <glib-object.h>

#include <type_traits>
#include <utility>

namespace glibptr_gobject {
template <typename T> void objectUnref(T* p)
{
    g_object_unref(p);
}
template <auto> struct Tag {
};
} // namespace glibptr_gobject

template <typename T, void (*Release)(T*) = glibptr_gobject::objectUnref<T>> class GLibPtr {
    // A GObject holder (the default release): copies add a reference, floating references sink.
    // Compared as template arguments: comparing the addresses is no constant expression under
    // the sanitizers.
    static constexpr bool kObject =
        std::is_same_v<glibptr_gobject::Tag<Release>, glibptr_gobject::Tag<&glibptr_gobject::objectUnref<T>>>;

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
    GLibPtr(const GLibPtr& o) requires(kObject) : m_p(o.m_p ? static_cast<T*>(g_object_ref(o.m_p)) : nullptr) {}
    GLibPtr& operator=(const GLibPtr& o) requires(kObject)
    {
        if (this != &o)
            reset(o.m_p ? static_cast<T*>(g_object_ref(o.m_p)) : nullptr);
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
        if constexpr (kObject) {
            if (p && g_object_is_floating(p))
                g_object_ref_sink(p);
        }
        return p;
    }

    T* m_p = nullptr;
};
