// Calls a plug-in function so that a crash or an exception inside it ends only the call.
#pragma once
#include "include/HbPlugIn.h"

#include <string>

// The function's result; on a fault (SIGSEGV, SIGBUS, SIGFPE, SIGILL raised by the call) or an
// exception, failed is set, what describes it ("" for an exception without a message) and the
// result is -100.
int CallPlugIn(TagDllFunc fn, int argc, TagDllArg* argv, bool& failed, std::string& what);
