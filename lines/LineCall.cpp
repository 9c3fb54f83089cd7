#include "LineCall.h"

#include "ProgramLog.h"

void TagLineCall::Log(const std::string& text) {
    std::string line = "lcnt=" + std::to_string(lineNo_) + ", " + text;
    LogCallMsg(line.c_str());
}
