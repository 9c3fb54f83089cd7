// The telephony commands of the lines: attaches their factories to the keyword table. Call once
// at start, before any script is compiled.
#pragma once

void BindLineCommands();
