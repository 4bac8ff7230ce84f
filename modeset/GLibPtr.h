// GLibPtr: holds one reference of a GLib-counted object and releases it with the given function.
// Move-only; assigning a new pointer releases the one held. Not thread-safe on its own.
#pragma once

#include <utility>

template <typename T, void (*Release)(T*)> class GLibPtr {
public:
    GLibPtr() = default;
    // Takes over one reference (does not add one).
    explicit GLibPtr(T* p) : m_p(p) {}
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
    GLibPtr(const GLibPtr&) = delete;
    GLibPtr& operator=(const GLibPtr&) = delete;
    ~GLibPtr() { reset(nullptr); }

    void reset(T* p = nullptr)
    {
        T* old = std::exchange(m_p, p);
        if (old)
            Release(old);
    }
    T* release() { return std::exchange(m_p, nullptr); }
    T* get() const { return m_p; }
    T* operator->() const { return m_p; }
    explicit operator bool() const { return m_p != nullptr; }

private:
    T* m_p = nullptr;
};
