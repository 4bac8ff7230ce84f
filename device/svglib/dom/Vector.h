// svg::vector_base and svg::vector: the engine's growable array (starts at 8 elements, doubles)
// over a base whose assign copies from any engine array of the same element type. One thread
// at a time; copies are independent.
#pragma once

#include <cassert>
#include <cstddef>
#include <cstdint>
#include <utility>

namespace svg {

// Common view of a growable or fixed array: count elements starting at buffer. assign copies
// the elements of another array of the same element type, whatever its kind.
template <typename T> class vector_base {
public:
    using value_type = T;

    virtual ~vector_base() = default;
    virtual void assign(const vector_base& source) = 0;

    uint64_t count() const { return m_nCount; }
    uint64_t size() const { return m_nCount; }
    bool empty() const { return m_nCount == 0; }

    // The index must be below count.
    T& operator[](uint64_t i)
    {
        assert(i < m_nCount);
        return m_pBuffer[i];
    }
    const T& operator[](uint64_t i) const
    {
        assert(i < m_nCount);
        return m_pBuffer[i];
    }

    T* data() { return m_pBuffer; }
    const T* data() const { return m_pBuffer; }
    T* begin() { return m_pBuffer; }
    T* end() { return m_pBuffer + m_nCount; }
    const T* begin() const { return m_pBuffer; }
    const T* end() const { return m_pBuffer + m_nCount; }

protected:
    vector_base() = default;
    vector_base(uint64_t count, T* buffer) : m_nCount(count), m_pBuffer(buffer) {}
    vector_base(const vector_base&) = default;
    vector_base& operator=(const vector_base&) = default;

    uint64_t m_nCount = 0;
    T* m_pBuffer = nullptr; // null for an empty growable array
};

// Growable array. All capacity elements exist (value-initialised, so numbers start at 0); the
// first count hold the sequence. Allocation failure throws std::bad_alloc, an impossible size
// std::bad_array_new_length.
template <typename T> class vector : public vector_base<T> {
public:
    vector() = default;
    vector(const vector& other) : vector_base<T>() { assign(other); }
    vector(vector&& other) noexcept
        : vector_base<T>(std::exchange(other.m_nCount, 0), std::exchange(other.m_pBuffer, nullptr)),
          m_nCapacity(std::exchange(other.m_nCapacity, 0))
    {
    }
    ~vector() override { delete[] this->m_pBuffer; }

    vector& operator=(const vector& other)
    {
        assign(other);
        return *this;
    }
    vector& operator=(vector&& other) noexcept
    {
        if (this != &other) {
            delete[] this->m_pBuffer;
            this->m_nCount = std::exchange(other.m_nCount, 0);
            this->m_pBuffer = std::exchange(other.m_pBuffer, nullptr);
            m_nCapacity = std::exchange(other.m_nCapacity, 0);
        }
        return *this;
    }

    uint64_t capacity() const { return m_nCapacity; }

    // Reallocates only when the storage is too small, or larger than twice the need plus 8;
    // a new buffer keeps 8 elements of slack.
    void assign(const vector_base<T>& source) override
    {
        if (&source == this)
            return; // the source's storage would be freed before it is read
        const uint64_t n = source.count();
        if (n + 8 < m_nCapacity / 2 || m_nCapacity < n) {
            T* fresh = new T[n + 8]();
            delete[] this->m_pBuffer;
            this->m_pBuffer = fresh;
            m_nCapacity = n + 8;
        }
        this->m_nCount = n;
        const T* from = source.data();
        for (uint64_t i = 0; i < n; ++i)
            this->m_pBuffer[i] = from[i];
    }

    // Makes room for at least one more element: 8 at first, then twice the capacity.
    void grow()
    {
        const uint64_t next = m_nCapacity == 0 ? 8 : m_nCapacity * 2;
        T* fresh = new T[next]();
        for (uint64_t i = 0; i < this->m_nCount; ++i)
            fresh[i] = std::move(this->m_pBuffer[i]);
        delete[] this->m_pBuffer;
        this->m_pBuffer = fresh;
        m_nCapacity = next;
    }

    void append(const T& value)
    {
        if (this->m_nCount == m_nCapacity) {
            T copy(value); // value may live in the buffer that grow frees
            grow();
            this->m_pBuffer[this->m_nCount++] = std::move(copy);
            return;
        }
        this->m_pBuffer[this->m_nCount++] = value;
    }
    void append(T&& value)
    {
        if (this->m_nCount == m_nCapacity) {
            T keep(std::move(value));
            grow();
            this->m_pBuffer[this->m_nCount++] = std::move(keep);
            return;
        }
        this->m_pBuffer[this->m_nCount++] = std::move(value);
    }
    void push_back(const T& value) { append(value); }
    void push_back(T&& value) { append(std::move(value)); }

    T& back()
    {
        assert(this->m_nCount > 0);
        return this->m_pBuffer[this->m_nCount - 1];
    }
    const T& back() const
    {
        assert(this->m_nCount > 0);
        return this->m_pBuffer[this->m_nCount - 1];
    }

    // Drops the elements from the sequence; the storage (and the old values) stay.
    void clear() { this->m_nCount = 0; }
    // Drops the elements and frees the storage.
    void release()
    {
        delete[] this->m_pBuffer;
        this->m_pBuffer = nullptr;
        this->m_nCount = 0;
        m_nCapacity = 0;
    }
    // Shortens the sequence to n elements (n at most count); the storage stays.
    void truncate(uint64_t n)
    {
        assert(n <= this->m_nCount);
        this->m_nCount = n;
    }

private:
    uint64_t m_nCapacity = 0;
};

} // namespace svg
