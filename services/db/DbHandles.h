// A line's database handles: the numbered data sets of its flows ("DbOpen(" .. "DbClose(").
// Used only by the line's own thread.
#pragma once
#include "DbDataSet.h"
#include "HandleTable.h"

constexpr int kDbHandleSlots = 1024;

struct DbHandleTable {
    HandleTable<TagDataSet> sets{kDbHandleSlots};
};
