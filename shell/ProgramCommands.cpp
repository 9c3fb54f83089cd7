/*
 * Binds the service commands before the command tables are installed and checked.
 */
#include "ProgramCommands.h"

#include "Keyword.h"
#include "LineCommands.h"
#include "ServiceCommands.h"

bool InstallProgramCommands() {
    BindServiceCommands();
    return ReportKeywordProblems(InstallCommandTables({LineCommands()}));
}
