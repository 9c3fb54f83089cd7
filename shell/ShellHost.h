// The engine's host in the headless program: the CPU throttle of the line threads, the line
// count, and "Exit(" as a request the main loop picks up.
#pragma once
#include "EngineHost.h"

#include <atomic>

class TagTelDrive;

class ShellHost : public EngineHost {
public:
    void WaitCpuBelow(int factor, int pauseMs) override;
    int LinesCount() override;
    void RequestExit(int code) override;
    void ShowErrorBox(const std::string& caption, const std::string& text) override;

    std::atomic<TagTelDrive*> drive{nullptr};
    std::atomic<bool> exitRequested{false};
};
