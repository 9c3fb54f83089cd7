/*
 * Carries out the play, record and voice-setting commands of a line. Commands that name a voice
 * resolve it to a path first and return what the call object answers, unless play-to-file diverts
 * the voice. The setting commands store values in the line, where later plays and the number
 * reading pick them up, so they have to run before the play they are meant for.
 */
#include "PlayCmds.h"

#include "MemHbs.h"
#include "TelBasic.h"
#include "VoiceSettings.h"

namespace {
std::string Path(TagTelBasic* f, const TagVar* v) { return ResolveVoicePath(f, ArgText(v)); }

// While play-to-file is on, a played voice is appended to the play file instead.
bool Appending(TagTelBasic* f) { return VoiceOf(f).playToFile; }
}  // namespace

int TagPlay::Run() {
    const std::string path = Path(Flow(), a_[0].get());
    if (Appending(Flow())) return AppendToPlayFile(Flow(), path);
    return PlayVoice(Flow(), path);
}

int TagStartLoopPlay::Run() { return Call().StartLoopPlay(Path(Flow(), a_[0].get()), 0); }

int TagStopPlay::Run() {
    Call().StopPlay();
    return 0;
}

int TagReLoopPlay::Run() { return Call().ReLoopPlay(); }

int TagRecord::Run() { return Call().Record(Path(Flow(), a_[0].get()), a_[1]->intVal, Flow()->Line().breakOnKey); }

int TagStartRecord::Run() { return Call().StartRecord(Path(Flow(), a_[0].get()), a_[1]->intVal); }

int TagPcPlay::Run() {
    const std::string path = Path(Flow(), a_[0].get());
    if (Appending(Flow())) return AppendToPlayFile(Flow(), path);
    const int mode = a_[1]->ToInt();
    // Mode 0, a negative mode and a positive mode differ only in the flags passed on; with
    // play-to-file on, the mode is not looked at.
    if (mode == 0) return Call().PcPlay(path, 0, 1, 0);
    if (mode < 0) return Call().PcPlay(path, 0, 0, 0);
    return Call().PcPlay(path, 1, 0, 0);
}

int TagIsPcPlayEnd::Run() {
    const int r = Call().IsPcPlayEnd();
    a_[0]->AssignInt(r);
    return r;
}

int TagSetSndDir::Run() {
    for (int i = 0; i < 3; ++i) {
        std::string d = ArgText(a_[i].get());
        // Number reading joins folder, name and extension with nothing between, so a separator is
        // added here. An empty folder stays empty.
        if (!d.empty() && d.back() != '\\') d += '\\';
        Flow()->Line().sndDirs[i] = d;
    }
    return 0;
}

int TagSelectLan::Run() {
    const int lan = a_[0]->ToInt();
    // A refused index keeps the previous language. The check keeps lanIndex within the three
    // folders, which TagGetCurSndDir relies on.
    if (lan < 0 || lan > 2) return -1;
    Flow()->Line().lanIndex = lan;
    return lan;
}

int TagGetCurSndDir::Run() {
    a_[0]->AssignStr(Flow()->Line().sndDirs[Flow()->Line().lanIndex].c_str());
    a_[1]->AssignInt(Flow()->Line().lanIndex);
    return 0;
}

int TagSetBreak::Run() {
    Flow()->Line().breakOnKey = a_[0]->intVal != 0 ? 1 : 0;
    Call().SetBreak(Flow()->Line().breakOnKey);
    return 0;
}

int TagSetSndExt::Run() {
    Flow()->Line().sndExt = ArgText(a_[0].get());
    return 0;
}

int TagSetPlayToFile::Run() { return SetPlayToFile(Flow(), a_[0]->ToInt() != 0); }

int TagSetTimeoutVoc::Run() {
    if (a_[0]->type != kVarStr) {
        // A value that is not a string clears the time-out voice and still returns -1.
        Flow()->Line().timeoutVoc.clear();
        return -1;
    }
    Flow()->Line().timeoutVoc = ArgText(a_[0].get());
    return 0;
}

int TagLoadVocFile::Run() {
    if (a_[0]->type != kVarStr) return -1;
    TagMemVocs& cache = a_[1]->ToInt() != 0 ? GlobalMemVocs() : Flow()->Line().memVocs;
    return cache.Load(Path(Flow(), a_[0].get()));
}

int TagUnloadVocFile::Run() {
    if (a_[0]->type != kVarStr) return -1;
    TagMemVocs& cache = a_[1]->ToInt() != 0 ? GlobalMemVocs() : Flow()->Line().memVocs;
    const std::string name = ArgText(a_[0].get());
    // A leading '*' empties the whole selected cache. Other names are resolved as in
    // TagLoadVocFile, so the same argument and the same cache flag reach the same entry.
    if (!name.empty() && name[0] == '*') cache.UnloadAll();
    else cache.Unload(Path(Flow(), a_[0].get()));
    return 0;
}

int TagSetRecPos::Run() {
    Call().recPos = a_[0]->ToInt();
    return 0;
}
