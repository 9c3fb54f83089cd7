// A line's own files and plug-ins: the text files its flows opened by handle and its plug-in
// slots with the functions its flows declared. One record per line (engine/LineResources.h),
// used on the line's thread only.
#pragma once
#include "PlugIns.h"
#include "TextFileSet.h"

struct LineFiles {
    TextFileSet texts;
    PlugInTable plugins;
};
