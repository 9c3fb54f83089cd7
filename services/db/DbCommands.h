// The database commands of the flows: "DbOpen(", "DbExec(", "DbExecMap(", "DbRows(",
// "DbGetField(", "DbSetField(", "DbClose(", "DbCloseAll(", "DbSetDebug(". Each checks the handle
// and calls one operation of the handle's data set; the line's handle table is the main flow's.
#pragma once
#include "Keyword.h"
#include "Oper.h"

#include <string>

class TagTelBasic;
class TagDataSet;
struct DbHandleTable;

template <int N>
class TagDbCmd : public TagFuncOper<N> {
public:
    using TagFuncOper<N>::TagFuncOper;

protected:
    DbHandleTable& Table();
    // The handle's data set; null with *err = -1 (outside the table) or -2 (an empty slot).
    TagDataSet* Handle(const TagVar* h, int* err);
    int Count();
};

#define HB_DB_CMD(Name, N)                       \
    class Name : public TagDbCmd<N> {            \
    public:                                      \
        using TagDbCmd<N>::TagDbCmd;             \
        int Run() override;                      \
    }

HB_DB_CMD(TagDbOpen, 6);
HB_DB_CMD(TagDbExec, 2);
HB_DB_CMD(TagDbExecMap, 5);
HB_DB_CMD(TagDbRows, 2);
HB_DB_CMD(TagDbGetField, 4);
HB_DB_CMD(TagDbSetField, 4);
HB_DB_CMD(TagDbClose, 1);
HB_DB_CMD(TagDbCloseAll, 0);
HB_DB_CMD(TagDbSetDebug, 2);
