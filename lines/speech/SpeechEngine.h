// The speech engine: espeak-ng, rendered into memory and resampled to 8 kHz. The engine keeps
// global state and is not re-entrant, so one text is rendered at a time program-wide.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

namespace speech {

// The engine's start-up result: 0 when it can speak, else a negative code (logged once). The first
// call (or the first Synthesize) loads the engine library and starts the engine.
int EngineStatus();

// Renders a UTF-8 text with the voice "cmn" (Chinese) or "en" (English); ssml makes the engine
// read the text as SSML markup. out receives 8000 Hz mono samples. 0, or the engine's negative
// result.
int Synthesize(const std::string& utf8, bool chinese, bool ssml, std::vector<int16_t>& out);

// The language wrapper around a GBK text: the text as UTF-8 with the markup characters escaped,
// inside <speak xml:lang="cmn"> (Chinese) or <speak xml:lang="en"> (English).
std::string LangWrapped(const std::string& gbk, bool chinese);

// Resamples 16-bit mono samples from one rate to another (libsamplerate, medium quality).
std::vector<int16_t> Resample(const std::vector<int16_t>& in, int fromRate, int toRate);

}  // namespace speech
