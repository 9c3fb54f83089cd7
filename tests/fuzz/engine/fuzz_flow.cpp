// Compiles an input as a flow script and runs it with a bound on the commands it may run.
// Commands that wait, end the program, write to chosen paths or start other scripts are left
// out (the input is skipped), so every input ends quickly and touches only the scratch folder.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "HbCall.h"
#include "MapObject.h"
#include "MemHbs.h"
#include "TelBasic.h"

namespace {
constexpr int64_t kStepLimit = 20000;

bool Skipped(const std::string& text) {
    for (const char* k : {"Sleep(", "Exit(", "SetPrintTo(", "RunHbs(", "#include", "Tcp", "Http", "Udp", "StartTimer("})
        if (text.find(k) != std::string::npos) return true;
    return false;
}

struct Scratch {
    Scratch() {
        char tmpl[] = "/tmp/hbfuzzflow.XXXXXX";
        if (mkdtemp(tmpl)) std::filesystem::current_path(tmpl);
    }
};
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static Scratch scratch;
    static TagNullCall call;
    std::string text(reinterpret_cast<const char*>(data), size);
    // RunLine and Eval take their text from strings, so keywords are checked on the whole input.
    if (Skipped(text)) return 0;
    std::ofstream("f.hbs", std::ios::binary) << text;
    MemHbs().Clear();
    {
        TagTelBasic flow("f.hbs", 1, &call, nullptr);
        if (flow.initRet == 0) {
            flow.run.runOnce = true;
            flow.run.live->stepLimit = kStepLimit;
            flow.RunFlow();
        }
    }
    if (MapRegistry().Size() != 0) MapRegistry().Reset();
    return 0;
}
