// The telephony commands of the lines: their command table, and its install into the keyword
// registry (for tools and tests; the program installs every subsystem's table at once).
#pragma once
#include "Keyword.h"

const CommandTable& LineCommands();
void BindLineCommands();
