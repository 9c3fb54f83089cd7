// Whether the program can create files in a folder: a probe file is created there and removed,
// so the answer holds for any user and file system (read-only mounts, missing folders).
#pragma once
#include <string>

namespace plat {

// Empty when a file can be created in dir; else the system's reason ("Permission denied").
std::string FolderWriteProblem(const std::string& dir);

}  // namespace plat
