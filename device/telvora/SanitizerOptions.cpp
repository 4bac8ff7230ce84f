// The address sanitizer's defaults of the player program telvora.
#if defined(__SANITIZE_ADDRESS__)
// GLib drops each block of its interned-name table on purpose when the table grows, and is built
// without frame pointers, so the fast unwinder's stack of a dropped block ends in g_malloc and
// the suppressions that name GLib's interning functions (tools/lsan.supp) cannot match: the
// program unwinds fully at each allocation (the environment's ASAN_OPTIONS still apply on top).
// The first block, made by GLib's constructor, is kept out of the check at start-up
// (utils/sanitizer/GLibStartUnchecked.cpp).
extern "C" const char* __asan_default_options()
{
    return "fast_unwind_on_malloc=0";
}
#endif
