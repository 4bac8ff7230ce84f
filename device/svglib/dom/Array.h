// svg::array: the engine's fixed array of N elements stored inside the object (colours are
// svg::array<float, 3>), assignable from any engine array of the same element type. Value type.
#pragma once

#include "device/svglib/dom/Vector.h"

namespace svg {

template <typename T, std::size_t N> class array : public vector_base<T> {
    static_assert(N > 0, "a fixed array holds at least one element");

public:
    array() : vector_base<T>(N, m_aStorage) {}
    array(const array& other) : vector_base<T>(N, m_aStorage) { assign(other); }
    ~array() override = default;

    array& operator=(const array& other)
    {
        assign(other);
        return *this;
    }

    static constexpr std::size_t capacity() { return N; }

    // Copies the source's elements into the leading slots; count stays N. A longer source is
    // cut at N, so the inline storage is never overrun.
    void assign(const vector_base<T>& source) override
    {
        if (&source == this)
            return;
        const uint64_t n = source.count() < N ? source.count() : N;
        const T* from = source.data();
        for (uint64_t i = 0; i < n; ++i)
            m_aStorage[i] = from[i];
    }

private:
    // The buffer pointer of the base always points here, also in copies.
    T m_aStorage[N]{};
};

} // namespace svg
