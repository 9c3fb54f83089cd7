/*
 * Finds a command's last compiled pattern by linear search, adding an empty entry on first use.
 */
#include "RegexCache.h"

const flowfn::Regex* RegexCache::Get(int command, std::string_view pattern) {
    if (!byCommand_) byCommand_ = std::make_unique<List>();
    std::unique_ptr<flowfn::Regex>* slot = nullptr;
    for (auto& [index, re] : *byCommand_)
        if (index == command) slot = &re;
    if (!slot) slot = &byCommand_->emplace_back(command, nullptr).second;
    std::unique_ptr<flowfn::Regex>& re = *slot;
    if (!re || re->Pattern() != pattern) re = std::make_unique<flowfn::Regex>(pattern);
    // A failed pattern stays cached too, so repeating it gives nullptr without recompiling.
    return re->Ok() ? re.get() : nullptr;
}
