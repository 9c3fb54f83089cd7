#include "SpeechEngine.h"

#include "LibLoader.h"
#include "TextConv.h"

#include <espeak-ng/speak_lib.h>
#include <samplerate.h>

#include <cstdio>
#include <mutex>

namespace speech {

namespace {
std::mutex g_engineMu;
std::vector<int16_t>* g_sink = nullptr;   // the render under way (g_engineMu held)

int OnSamples(short* wav, int n, espeak_EVENT*) {
    if (g_sink && wav && n > 0) g_sink->insert(g_sink->end(), wav, wav + n);
    return 0;
}

// The engine library is loaded when speech is first needed, not with the process: it and the
// sound libraries it depends on would otherwise be mapped by every process, also by those whose
// lines never speak. Its functions have the types its headers declare.
struct EngineLib {
    decltype(&espeak_Initialize) initialize = nullptr;
    decltype(&espeak_SetSynthCallback) setSynthCallback = nullptr;
    decltype(&espeak_SetVoiceByName) setVoiceByName = nullptr;
    decltype(&espeak_Synth) synth = nullptr;
    decltype(&espeak_Terminate) terminate = nullptr;

    // Fills every function, or logs one line naming the library and returns false.
    bool Load() {
        plat::LibLoader load;
        void* lib = load.Open(HB_SPEECH_ENGINE_SONAME);
        load.Bind(lib, "espeak_Initialize", initialize);
        load.Bind(lib, "espeak_SetSynthCallback", setSynthCallback);
        load.Bind(lib, "espeak_SetVoiceByName", setVoiceByName);
        load.Bind(lib, "espeak_Synth", synth);
        load.Bind(lib, "espeak_Terminate", terminate);
        if (!load.ok()) std::fprintf(stderr, "speech: %s\n", load.error().c_str());
        return load.ok();   // the library stays loaded for the process
    }
};

// Started on first use under g_engineMu; stopped at program exit.
struct Engine {
    EngineLib lib;
    int rate = 0;     // the engine's own sample rate
    int status = 0;
    Engine() {
        if (!lib.Load()) {
            status = -1;
            return;
        }
        rate = lib.initialize(AUDIO_OUTPUT_SYNCHRONOUS, 0, nullptr, 0);
        if (rate <= 0) {
            status = -1;
            std::fprintf(stderr, "speech: the espeak-ng engine could not start\n");
            return;
        }
        lib.setSynthCallback(&OnSamples);
    }
    ~Engine() {
        if (status == 0) lib.terminate();
    }
};

Engine& TheEngine() {
    static Engine e;
    return e;
}
}  // namespace

int EngineStatus() {
    std::lock_guard<std::mutex> lock(g_engineMu);
    return TheEngine().status;
}

std::vector<int16_t> Resample(const std::vector<int16_t>& in, int fromRate, int toRate) {
    if (in.empty() || fromRate == toRate || fromRate <= 0 || toRate <= 0) return in;
    std::vector<float> src(in.size());
    src_short_to_float_array(in.data(), src.data(), static_cast<int>(in.size()));
    const double ratio = static_cast<double>(toRate) / fromRate;
    std::vector<float> dst(static_cast<size_t>(in.size() * ratio) + 16);
    SRC_DATA d{};
    d.data_in = src.data();
    d.input_frames = static_cast<long>(src.size());
    d.data_out = dst.data();
    d.output_frames = static_cast<long>(dst.size());
    d.src_ratio = ratio;
    if (src_simple(&d, SRC_SINC_MEDIUM_QUALITY, 1) != 0) return {};
    std::vector<int16_t> out(static_cast<size_t>(d.output_frames_gen));
    src_float_to_short_array(dst.data(), out.data(), static_cast<int>(out.size()));
    return out;
}

int Synthesize(const std::string& utf8, bool chinese, bool ssml, std::vector<int16_t>& out) {
    out.clear();
    std::vector<int16_t> raw;
    int rate;
    {
        std::lock_guard<std::mutex> lock(g_engineMu);
        Engine& e = TheEngine();
        if (e.status != 0) return e.status;
        if (e.lib.setVoiceByName(chinese ? "cmn" : "en") != EE_OK) return -2;
        g_sink = &raw;
        const unsigned flags = espeakCHARS_UTF8 | (ssml ? espeakSSML : 0u);
        const espeak_ERROR r = e.lib.synth(utf8.c_str(), utf8.size() + 1, 0, POS_CHARACTER, 0, flags,
                                          nullptr, nullptr);
        g_sink = nullptr;
        if (r != EE_OK) return -3;
        rate = e.rate;
    }
    out = Resample(raw, rate, 8000);
    return 0;
}

std::string LangWrapped(const std::string& gbk, bool chinese) {
    std::string body;
    for (char c : plat::GbkToUtf8(gbk)) {
        switch (c) {
        case '<': body += "&lt;"; break;
        case '>': body += "&gt;"; break;
        case '&': body += "&amp;"; break;
        default: body += c;
        }
    }
    return std::string("<speak xml:lang=\"") + (chinese ? "cmn" : "en") + "\">" + body + "</speak>";
}

}  // namespace speech
