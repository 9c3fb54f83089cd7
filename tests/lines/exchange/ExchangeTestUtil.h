// Helpers of the exchange tests: the engine tests' scratch folder with the line commands bound.
#pragma once
#include "EngineTestUtil.h"
#include "LineCommands.h"

#include <initializer_list>
#include <string>

inline const bool kLineCommandsBound = (BindLineCommands(), true);

// A script that runs each command as "r = command;" and prints the result and a comma. A
// command written "command | v" prints the variable v after the result.
inline std::string ResultsScript(std::initializer_list<std::string> commands) {
    std::string s;
    for (const std::string& c : commands) {
        const size_t bar = c.find(" | ");
        const std::string extra = bar == std::string::npos ? "" : " + " + c.substr(bar + 3);
        s += "r = " + c.substr(0, bar) + ";\nPrint(\"\" + r" + extra + " + \",\");\n";
    }
    return s;
}
