// File and directory commands: "FileMove(", "FileCopy(", "FileLenTime(", "GetFileList(",
// "GetDiskSpace(", "GetMemInfo(".
#pragma once
#include "Oper.h"

#include <string>

HB_FUNC_OPER(TagFileMove, 2);
HB_FUNC_OPER(TagFileCopy, 2);
HB_FUNC_OPER(TagFileLenTime, 3);
HB_FUNC_OPER(TagGetFileList, 4);
HB_FUNC_OPER(TagGetDiskSpace, 3);
HB_FUNC_OPER(TagGetMemInfo, 4);

// Copies a file's bytes over target (created, or truncated first), keeping the source's
// modification time; a source and target that are one file are refused. 0, or an errno value.
int CopyFileBytes(const std::string& source, const std::string& target);
