// svg::gcd: greatest common divisor by the binary (Stein) method, used to reduce frame rates and
// aspect ratios. 0 when an argument is 0 or, for the signed forms, negative. Stateless.
#pragma once

#include <bit>
#include <type_traits>

namespace svg {

template <typename T> T gcd(T a, T b)
{
    static_assert(std::is_integral_v<T>);
    if constexpr (std::is_signed_v<T>) {
        if (a <= 0 || b <= 0)
            return 0;
    } else {
        if (a == 0 || b == 0)
            return 0;
    }
    using U = std::make_unsigned_t<T>;
    U u = static_cast<U>(a), v = static_cast<U>(b);
    const int shift = std::countr_zero(static_cast<U>(u | v));
    u >>= std::countr_zero(u);
    do {
        v >>= std::countr_zero(v);
        if (u > v) {
            U t = u;
            u = v;
            v = t;
        }
        v -= u;
    } while (v != 0);
    return static_cast<T>(u << shift);
}

} // namespace svg
