// The services' commands (databases, files, processes, plug-ins, TCP/UDP/HTTP): their command
// table, and the services' start (socket-layer log, per-flow parts) with the table's install into
// the keyword registry. Call once at start, before any script is compiled.
#pragma once
#include "Keyword.h"

const CommandTable& ServiceCommands();
void BindServiceCommands();
