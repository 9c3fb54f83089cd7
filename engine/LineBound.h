// What ties a compiled program to the line that compiled it, so that other lines running the
// same script may not share it (SharedProgram.h).
#pragma once

// Whether a keyword's command, when compiled, does something to the compiling line's own state
// (its timers, plug-ins, exchange or compile settings) or writes its command list at run time.
bool KeywordBindsLine(const char* keyword);
