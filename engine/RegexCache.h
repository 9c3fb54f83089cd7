// The compiled patterns of a flow's regular-expression commands ("Ereg(", "EregRepl(",
// "EregSplit("), kept in the flow's run state: each command's last pattern, so that a statement
// in a loop compiles its pattern once on each line.
#pragma once
#include "RegexFuncs.h"

#include <memory>
#include <string_view>
#include <utility>
#include <vector>

class RegexCache {
public:
    // The compiled form of pattern for the command of that index in the flow's list (compiled
    // again when the command's pattern changed); nullptr for a pattern that does not compile.
    const flowfn::Regex* Get(int command, std::string_view pattern);

private:
    // A flow has few such commands, most none: a short list, searched in order, made on first use.
    using List = std::vector<std::pair<int, std::unique_ptr<flowfn::Regex>>>;
    std::unique_ptr<List> byCommand_;
};
