// The telephony commands of the lines: attaches their factories to the keyword table, once
// however often it is called; call it at start, before any script is compiled.
#pragma once

void BindLineCommands();
