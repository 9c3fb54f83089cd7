/*
 * Turns GBK text into samples through Synthesize and passes them on: TagMsTTS writes them to the
 * caller's file, while TagTTS renders them into its temporary wave file and hands that to the
 * sound-card player. Both keep the engine's start-up result from construction and return it from
 * their speak calls when it is not 0.
 */
#include "MsTts.h"

#include "SpeechEngine.h"
#include "TextConv.h"
#include "WaveOut.h"

#include <cstdio>
#include <fstream>
#include <iterator>

namespace speech {

TagMsTTS::TagMsTTS() : created_(EngineStatus()) {}

int TagMsTTS::SpeakToFile(const std::string& gbk, const std::string& file, bool chinese, int format) {
    if (created_ != 0) return created_;
    std::vector<int16_t> samples;
    const int r = Synthesize(LangWrapped(gbk, chinese), chinese, true, samples);
    if (r != 0) return r;
    return WriteWave(file, samples, format) ? 0 : -1;
}

std::string ReadTextFile(const std::string& path, size_t limit) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return {};
    std::string text;
    text.resize(limit);
    in.read(text.data(), static_cast<std::streamsize>(limit));
    text.resize(static_cast<size_t>(in.gcount()));
    return text;
}

TagTTS::TagTTS(SoundCardOut& out, std::string tempWav) : out_(out), temp_(std::move(tempWav)), created_(EngineStatus()) {}

TagTTS::~TagTTS() {
    // Playback ends before the file it plays from is removed.
    Stop();
    std::remove(temp_.c_str());
}

int TagTTS::Play(const std::vector<int16_t>& samples) {
    if (!WriteWave(temp_, samples, 0)) return -1;
    const int r = out_.Start(temp_);
    // IsDone and Stop ask the player only while this is set, so an utterance the player refused
    // counts as done.
    started_ = r == 0;
    return r;
}

int TagTTS::SpeakText(const std::string& gbk, bool chinese) {
    if (created_ != 0) return created_;
    std::vector<int16_t> samples;
    const int r = Synthesize(LangWrapped(gbk, chinese), chinese, true, samples);
    return r != 0 ? r : Play(samples);
}

int TagTTS::SpeakFile(bool xml, const std::string& file) {
    if (created_ != 0) return created_;
    const std::string gbk = ReadTextFile(file);
    bool chinese = false;
    // One byte from 0x80 up selects the Chinese voice; a pure ASCII file is spoken as English.
    for (unsigned char c : gbk) chinese = chinese || c >= 0x80;
    std::vector<int16_t> samples;
    // The text is not passed through LangWrapped, which would escape the file's own SSML markup.
    const int r = Synthesize(plat::GbkToUtf8(gbk), chinese, xml, samples);
    return r != 0 ? r : Play(samples);
}

bool TagTTS::IsDone() { return !started_ || out_.Done(); }

void TagTTS::Stop() {
    if (started_ && !out_.Done()) out_.Stop();
    started_ = false;
}

}  // namespace speech
