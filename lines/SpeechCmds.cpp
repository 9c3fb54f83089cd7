/*
 * Carries out the speech commands by choosing a speaker from the line's speech mode. SetTtsPara
 * stores the mode and its parameters in the line's LineSpeech, and the later speak commands read
 * them from there. Mode 1 builds syllable speech with the program-wide voice library; other modes
 * go to the line's call or, for files in mode 0, to the line's own MS TTS speaker. Big5 text is
 * turned into simplified GBK on the command paths before it is spoken.
 */
#include "SpeechCmds.h"

#include "FileName.h"
#include "Hypy.h"
#include "LineResources.h"
#include "LineSpeech.h"
#include "TelBasic.h"
#include "TextServices.h"
#include "VoiceSettings.h"
#include "WaveOut.h"

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <thread>
#include <unistd.h>

namespace {
// The settings are created on first use and live with the line's resources. Without a flow or
// resources the caller gets a per-thread object, so the reference is valid either way.
LineSpeech& SpeechOf(TagTelBasic* flow) {
    LineResources* res = flow ? flow->Resources() : nullptr;
    if (!res) {
        thread_local LineSpeech none;
        return none;
    }
    if (!res->speech) res->speech = std::make_shared<LineSpeech>();
    return *res->speech;
}

bool HasHighBytes(const std::string& t) {
    // The bytes are read as unsigned because a signed char would never compare as 0x80 or more.
    for (unsigned char c : t)
        if (c >= 0x80) return true;
    return false;
}

std::string Simplified(const std::string& text) { return IsBig5Text(text) ? Big5ToGbkSimplified(text) : text; }

// The line's temporary speech file "<voice folder>tts<line><ext>".
std::string SpeechFileName(TagTelBasic* flow) {
    return CurrentVoiceDir(flow) + "tts" + std::to_string(flow->lineNo) + flow->Line().sndExt;
}

// Lets the speaker play through a call's sound-card functions. It only refers to the call, which
// must outlive it.
class CallSoundOut : public speech::SoundCardOut {
public:
    explicit CallSoundOut(TagLineCall& call) : call_(call) {}
    int Start(const std::string& wav) override {
        const int r = call_.PcPlay(wav, 0, 0, 0);
        return r < 0 ? r : 0;
    }
    bool Done() override { return call_.IsPcPlayEnd() != 0; }
    void Stop() override { call_.StopPlay(); }

private:
    TagLineCall& call_;
};
}  // namespace

int SetTtsPara(TagTelBasic* flow, int mode, const std::string& para1, const std::string& para2) {
    LineSpeech& s = SpeechOf(flow);
    s.ttsMode = mode;
    s.ttsPara1 = para1;
    s.ttsPara2 = para2;
    if (mode != 1) return 0;
    // A library that is already loaded is kept, so a new first parameter does not replace it and
    // the result is 0.
    return ProgramHypy().Loaded() ? 0 : ProgramHypy().LoadVocLib(para1);
}

int MsTtsSpeak(TagTelBasic* flow, const std::string& text, const std::string& file, bool chinese, int format) {
    LineSpeech& s = SpeechOf(flow);
    // The speaker is made once per line and kept even if its voice could not be created, so that
    // message is logged only at the first attempt.
    if (!s.tts) {
        s.tts = std::make_unique<speech::TagMsTTS>();
        if (s.tts->CreateResult() != 0) {
            char msg[96];
            std::snprintf(msg, sizeof msg, "MS TTS : Could not create a TTS voice on the local machine, hr=0x%x",
                          static_cast<unsigned>(s.tts->CreateResult()));
            LineCallOf(flow).LogAlways(msg);
        }
    }
    const std::string path = plat::ResolvePath(file);
    const int r = s.tts->SpeakToFile(text, path, chinese, format);
    if (r == -1) LineCallOf(flow).Log("MS TTS: BindToFile(" + file + ") failed");
    return r;
}

int HypySpeakToFile(TagTelBasic* flow, const std::string& text, const std::string& file) {
    CGetHypy& hypy = ProgramHypy();
    if (!hypy.Loaded()) hypy.LoadVocLib(SpeechOf(flow).ttsPara1);
    return hypy.TextToWave(text, file);
}

int SpeakOnSoundCard(TagLineCall& call, const std::string& text, bool isFile, bool xml) {
    CallSoundOut out(call);
    const std::string temp = (std::filesystem::temp_directory_path() /
                              ("hbtts_" + std::to_string(getpid()) + "_" + std::to_string(call.LineNo()) + ".wav"))
                                 .string();
    speech::TagTTS tts(out, temp);
    const int r = isFile ? tts.SpeakFile(xml, plat::ResolvePath(text)) : tts.SpeakText(text, HasHighBytes(text));
    // Only a failed start returns the speaker's code. After that the loop polls every 30 ms, and a
    // stopped line ends the wait with 0 just as finished speech does.
    if (r != 0) return r;
    while (!tts.IsDone() && !call.IsStopped()) std::this_thread::sleep_for(std::chrono::milliseconds(30));
    return 0;
}

int TagSetTtsPara::Run() { return SetTtsPara(Flow(), A(0)->ToInt(), ArgText(A(1)), ArgText(A(2))); }

int TagTxtSpeak::Run() {
    const bool isFile = A(1)->ToInt() != 0;
    const bool xml = A(2)->ToInt() != 0;
    const bool soundCard = pc_ || Call().LineType() == 0;
    const std::string arg = ArgText(A(0));
    // A file name is passed on unconverted, since changing its bytes would name another file.
    if (SpeechOf(Flow()).ttsMode != 1) return Call().TxtSpeak(isFile ? arg : Simplified(arg), isFile, xml, soundCard);

    // Syllable speech into the line's speech file, then played on the line or the sound card.
    const std::string text = Simplified(isFile ? speech::ReadTextFile(plat::ResolvePath(arg)) : arg);
    const std::string file = SpeechFileName(Flow());
    SpeechOf(Flow()).speechFile = plat::ResolvePath(file);
    const int r = HypySpeakToFile(Flow(), text, file);
    // Only a positive result means there is speech to play; zero or less is returned without
    // playing.
    if (r > 0) {
        if (soundCard) Call().PcPlay(file, 0, 1, 0);
        else Call().Play(file, Flow()->Line().breakOnKey, 0);
    }
    std::remove(plat::ResolvePath(file).c_str());
    return r;
}

int TxtSpeakToFile::Run() {
    const std::string path = CurrentVoiceDir(Flow()) + ArgText(A(1));
    const std::string text = Simplified(ArgText(A(0)));
    const int format = A(2)->ToInt();
    const bool chinese = A(3)->ToInt() != 0;
    const int mode = SpeechOf(Flow()).ttsMode;
    if (mode == 1) return HypySpeakToFile(Flow(), text, path);
    if (mode != 0) return Call().TxtSpeakToFile(text, path, format, chinese);
    // Format 1 needs a second step, because the speaker's PCM output must be converted to A-law;
    // other formats are written directly.
    if (format != 1) {
        const int r = MsTtsSpeak(Flow(), text, path, chinese, format);
        if (r < 0) Call().LogAlways("MsTxt2Voc(PCM) Err.");
        return r;
    }
    // The PCM goes to a neighbouring name, "a.voc" to "a.voc.wav", so that the conversion does not
    // read and write the same file. It is removed even when the conversion fails.
    const std::string pcm = path + ".wav";
    const int r = MsTtsSpeak(Flow(), text, pcm, chinese, 0);
    if (r < 0) {
        Call().LogAlways("MsTxt2Voc(A-Law) Err.");
        return r;
    }
    const int c = speech::PcmWavToAlawWav(plat::ResolvePath(pcm), plat::ResolvePath(path));
    std::remove(plat::ResolvePath(pcm).c_str());
    return c;
}
