#include "ServiceCommands.h"

#include "DbCommands.h"
#include "Keyword.h"

void BindServiceCommands() {
    BindKeywordMakers({
        // Databases
        {"DbOpen(", kw::MakeIn<TagDbOpen>},
        {"DbExec(", kw::MakeIn<TagDbExec>},
        {"DbExecMap(", kw::MakeIn<TagDbExecMap>},
        {"DbRows(", kw::MakeIn<TagDbRows>},
        {"DbGetField(", kw::MakeIn<TagDbGetField>},
        {"DbSetField(", kw::MakeIn<TagDbSetField>},
        {"DbClose(", kw::MakeIn<TagDbClose>},
        {"DbCloseAll(", kw::MakeIn<TagDbCloseAll>},
        {"DbSetDebug(", kw::MakeIn<TagDbSetDebug>},
    });
}
