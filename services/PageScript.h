// "PlsToHbs(": converts a page file with script blocks into a flow script file and the map of
// its literal pieces.
#pragma once
#include "ServiceOper.h"

#include <string>

class TagVar;

// 0 converted; -1 the page cannot be opened ("Open error"); -2 it is empty or cannot be read
// ("Read error"); -3 the script file cannot be created ("Open Out-File error"), and then no map
// entry is written. Both files in text mode; pieces[n] = literal piece n (the map is not cleared).
int ConvertPageScript(const std::string& pagePath, const std::string& scriptPath, TagVar* pieces,
                      std::string& error);

HB_LINE_OPER(TagRunPls, 3);
