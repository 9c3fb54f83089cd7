// A line's own files and plug-ins: the text files its flows opened by handle and its plug-in
// slots with the functions its flows declared. One record per line (engine/LineResources.h),
// used on the line's thread only.
#pragma once
#include "HandleTable.h"
#include "PlugIns.h"
#include "TextFile.h"

struct LineFiles {
    static constexpr int kMaxTextFiles = 512;
    HandleTable<TextFile> texts{kMaxTextFiles};
    PlugInTable plugins;
};
