#include "IfTable.h"

#include "OpArena.h"

#include <algorithm>
#include <climits>
#include <new>

IfTable* IfTable::Make(std::span<const int32_t> labels) {
    if (labels.empty() || labels.size() > static_cast<size_t>(INT16_MAX)) return nullptr;
    const auto [lo, hi] = std::minmax_element(labels.begin(), labels.end());
    const int64_t span = static_cast<int64_t>(*hi) - *lo + 1;
    if (span > kMaxSpan) return nullptr;
    void* const block = OpArena::New(sizeof(IfTable) + static_cast<size_t>(span) * sizeof(Way));
    auto* const t = new (block) IfTable();
    t->low_ = *lo;
    t->span_ = static_cast<uint32_t>(span);
    Way* const ways = t->Ways();
    for (int64_t i = 0; i < span; ++i) new (&ways[i]) Way();
    // The first condition of a value holds first, as the conditions tested in order would.
    for (size_t i = labels.size(); i-- > 0;) {
        Way& w = ways[labels[i] - t->low_];
        w.branch = static_cast<int16_t>(i);
        w.hit = 1;
    }
    return t;
}

void IfTable::Free(IfTable* table) noexcept {
    if (table) OpArena::Delete(table);
}
