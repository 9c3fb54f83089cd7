// The system error numbers that flows compare (file not found 2, path not found 3, access
// denied 5, ...), from the errno of a failed file operation.
#pragma once
#include <string>

// path: the file the operation named (as given to the file system); an ENOENT whose folder is
// missing too becomes "path not found".
int WinErrorFromErrno(int err, const std::string& path);
