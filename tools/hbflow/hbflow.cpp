// hbflow SCRIPT [LINE]: compiles a flow script as a line's main flow in the current folder (the
// compile report errmsg<LINE>.txt and the "Print(" file _stdout<LINE>.txt land there), runs it
// on a line that does nothing until it runs off its end or ends, and exits 0; 2 when the
// compile fails.
#include "EngineHost.h"
#include "HbCall.h"
#include "MapObject.h"
#include "TelBasic.h"
#include "TextConv.h"

#include <cstdio>
#include <cstdlib>
#include <string>

namespace {
class ToolHost : public EngineHost {
public:
    void ShowErrorBox(const std::string& caption, const std::string& text) override {
        std::fprintf(stderr, "%s: %s\n", plat::GbkToUtf8(caption).c_str(), plat::GbkToUtf8(text).c_str());
    }
};
}  // namespace

int main(int argc, char** argv) {
    if (argc < 2 || argc > 3) {
        std::fprintf(stderr, "usage: hbflow SCRIPT [LINE]\n");
        return 1;
    }
    int line = argc == 3 ? std::atoi(argv[2]) : 0;
    ToolHost host;
    SetEngineHost(&host);
    TagNullCall call;
    int rc = 0;
    {
        TagTelBasic flow(argv[1], line, &call, nullptr);
        if (flow.initRet != 0) {
            rc = 2;
        } else {
            flow.runOnce = true;
            flow.RunFlow();
        }
    }
    SetEngineHost(nullptr);
    // Leak check for tests: the maps still held once the flow is gone.
    if (std::getenv("HBFLOW_MAP_CHECK")) std::fprintf(stderr, "maps left: %zu\n", MapRegistry().Size());
    return rc;
}
