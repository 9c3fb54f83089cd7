// Helpers of the exchange tests: the engine tests' scratch folder with the line commands bound.
#pragma once
#include "EngineTestUtil.h"
#include "LineCommands.h"

#include <initializer_list>
#include <string>

inline const bool kLineCommandsBound = (BindLineCommands(), true);

// A script that runs each command as "r = command;" and prints the result and a comma.
inline std::string ResultsScript(std::initializer_list<std::string> commands) {
    std::string s;
    for (const std::string& c : commands) s += "r = " + c + ";\nPrint(\"\" + r + \",\");\n";
    return s;
}
