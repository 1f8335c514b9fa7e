// Compiled, never linked: with DEDUP_NO_HUGE_PAGES the huge-page advice is
// left out of the build.
#define DEDUP_NO_HUGE_PAGES
#include "dedup/internal/huge_pages.hpp"

static_assert(DEDUP_INTERNAL_HUGE_PAGES == 0, "DEDUP_NO_HUGE_PAGES turns the advice off");
