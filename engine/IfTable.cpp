/*
 * Builds and frees the lookup table of an if chain in a single block: the header, one way per
 * value in the range, then the caller's extra bytes.
 */
#include "IfTable.h"

#include "OpArena.h"

#include <algorithm>
#include <climits>
#include <new>

IfTable* IfTable::Make(std::span<const int32_t> labels, size_t extra) {
    int64_t span = 0;
    int32_t low = 0;
    if (!labels.empty() && labels.size() <= static_cast<size_t>(INT16_MAX)) {
        const auto [lo, hi] = std::minmax_element(labels.begin(), labels.end());
        // Widened to 64 bits because the distance between two int32_t literals can overflow 32.
        span = static_cast<int64_t>(*hi) - *lo + 1;
        low = *lo;
        if (span > kMaxSpan) span = 0;
    }
    void* const block = OpArena::New(sizeof(IfTable) + static_cast<size_t>(span) * sizeof(Way) + extra);
    auto* const t = new (block) IfTable();
    if (span == 0) return t;
    t->low_ = low;
    t->span_ = static_cast<uint32_t>(span);
    Way* const ways = t->Ways();
    for (int64_t i = 0; i < span; ++i) new (&ways[i]) Way();
    // The first condition of a value holds first, as the conditions tested in order would.
    for (size_t i = labels.size(); i-- > 0;) {
        // Labels 5, 7, 5 give low 5 and span 3: value 5 ends at branch 0, value 7 at branch 1, and
        // value 6 keeps -1, as no condition names it.
        Way& w = ways[labels[i] - t->low_];
        w.branch = static_cast<int16_t>(i);
        w.hit = 1;
    }
    return t;
}

void IfTable::Free(IfTable* table) noexcept {
    if (table) OpArena::Delete(table);
}
