#include "device/svglib/style/internal/CNumber.h"

namespace svg::internal {

locale_t cLocale()
{
    // newlocale only fails without memory; LC_GLOBAL_LOCALE would then fall back to the
    // process locale, which is still better than a crash at start-up.
    static const locale_t s_c = [] {
        locale_t l = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(0));
        return l ? l : LC_GLOBAL_LOCALE;
    }();
    return s_c;
}

} // namespace svg::internal
