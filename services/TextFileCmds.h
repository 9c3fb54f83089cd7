// Text-file commands: files by handle ("FileOpen(", "FileClose(", "FileCloseAll(", "FileRead(",
// "FileReadLine(", "FileReadLines(", "FileMapLines(", "FileSeek(", "FileWrite(") and the shared
// append files ("TextFileAppend(", "TextFileClose(").
#pragma once
#include "ServiceOper.h"

HB_SERVICE_OPER(TagFileOpen, 3);
HB_SERVICE_OPER(TagFileClose, 1);
HB_SERVICE_OPER(TagFileCloseAll, 0);
HB_SERVICE_OPER(TagFileRead, 3);
HB_SERVICE_OPER(TagFileReadLine, 2);
HB_SERVICE_OPER(TagFileReadLines, 2);
HB_SERVICE_OPER(TagFileMapLines, 2);
HB_SERVICE_OPER(TagFileSeek, 2);
HB_SERVICE_OPER(TagFileWrite, 2);
HB_SERVICE_OPER(TagTextFileAppend, 3);
HB_FUNC_OPER(TagTextFileClose, 1);
