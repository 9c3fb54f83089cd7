// Helpers of the services tests: the engine tests' scratch folder with the service commands
// bound, and small file helpers.
#pragma once
#include "EngineTestUtil.h"
#include "ServiceCommands.h"

#include <fstream>
#include <sstream>
#include <string>

inline const bool kServicesBound = (BindServiceCommands(), true);

inline void WriteBytes(const std::string& name, const std::string& bytes) {
    std::ofstream(name, std::ios::binary) << bytes;
}

inline std::string ReadBytes(const std::string& name) {
    std::ifstream in(name, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// A script that runs each command as "r = command;" and prints the result and a comma.
inline std::string ResultsScript(std::initializer_list<std::string> commands) {
    std::string s;
    for (const std::string& c : commands) s += "r = " + c + ";\nPrint(\"\" + r + \",\");\n";
    return s;
}
