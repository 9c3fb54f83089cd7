// The services' commands (databases, files, processes, plug-ins, TCP/UDP/HTTP): attaches their
// factories to the keyword table. Call once at start, before any script is compiled.
#pragma once

void BindServiceCommands();
