// What stood in message boxes raised by worker threads: a line on stderr and in the log, and,
// once the window exists, a notice that blocks no thread. The window installs its sink.
#pragma once
#include <functional>
#include <string>

namespace plat {

using NoticeSink = std::function<void(const std::string& text, const std::string& caption)>;

// Reports text under caption: stderr always, then the installed sink (if any).
void ShowNotice(const std::string& text, const std::string& caption);
void SetNoticeSink(NoticeSink sink);

}  // namespace plat
