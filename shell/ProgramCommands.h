// The program's keyword registry: the engine's, the lines' and the services' command tables.
#pragma once

// Starts the services and installs every subsystem's command table. A keyword bound twice, a
// bound text the language lacks or a command keyword nobody binds is logged to stderr, and the
// answer is false: the program must not start.
bool InstallProgramCommands();
