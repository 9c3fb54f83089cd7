// Text-file commands: files by handle ("FileOpen(", "FileClose(", "FileCloseAll(", "FileRead(",
// "FileReadLine(", "FileReadLines(", "FileMapLines(", "FileSeek(", "FileWrite(") and the shared
// append files ("TextFileAppend(", "TextFileClose(").
#pragma once
#include "ServiceOper.h"

HB_LINE_OPER(TagFileOpen, 3);
HB_LINE_OPER(TagFileClose, 1);
HB_LINE_OPER(TagFileCloseAll, 0);
HB_LINE_OPER(TagFileRead, 3);
HB_LINE_OPER(TagFileReadLine, 2);
HB_LINE_OPER(TagFileReadLines, 2);
HB_LINE_OPER(TagFileMapLines, 2);
HB_LINE_OPER(TagFileSeek, 2);
HB_LINE_OPER(TagFileWrite, 2);
HB_LINE_OPER(TagTextFileAppend, 3);
HB_FUNC_OPER(TagTextFileClose, 1);
