/*
 * Decides whether a desktop is there and hands it a link or file through a spawned xdg-open.
 */
#include "DesktopOpen.h"

#include "FileName.h"
#include "ProcessSpawn.h"

#include <cstdlib>
#include <filesystem>

bool HasDesktopDisplay() {
    const char* x = std::getenv("DISPLAY");
    const char* w = std::getenv("WAYLAND_DISPLAY");
    return (x && *x) || (w && *w);
}

namespace {
bool IsLink(const std::string& t) { return t.find("://") != std::string::npos || t.rfind("mailto:", 0) == 0; }
}  // namespace

bool OpenOnDesktop(const std::string& target) {
    if (!HasDesktopDisplay() || target.empty()) return false;
    std::string arg = target;
    if (!IsLink(target)) {
        std::error_code ec;
        // The opener gets a full path; if that cannot be formed, the target goes as given.
        std::filesystem::path full = std::filesystem::absolute(plat::ResolvePath(target), ec);
        if (!ec) arg = full.string();
    }
    const pid_t pid = SpawnProgram({"xdg-open", arg});
    if (pid < 0) return false;
    // The child is handed over for reaping, so it does not stay a zombie.
    ReapLater(pid);
    return true;
}
