/*
 * Turns voice names into paths, plays them from memory or disk, and collects voices in a per-line
 * play file. Paths keep the flow's own form, which is also the cache key, and go through
 * plat::ResolvePath only where a file is opened or removed here. The play-to-file state sits in
 * the record VoiceOf returns. SetPlayToFile must have created the file before AppendToPlayFile can
 * add to it.
 */
#include "VoiceSettings.h"

#include "CallOper.h"
#include "FileName.h"
#include "LineResources.h"
#include "MemHbs.h"
#include "ProgramLog.h"
#include "TelBasic.h"
#include "VocFile.h"

#include <cstdio>

LineVoice::~LineVoice() {
    // An empty name means play-to-file was never switched on, so there is no file to remove.
    if (!playFile.empty()) std::remove(plat::ResolvePath(playFile).c_str());
}

LineVoice& VoiceOf(TagTelBasic* lineFlow) {
    LineResources* res = lineFlow ? lineFlow->Resources() : nullptr;
    if (!res) {
        // Without resources, all such calls on one thread share this record, which lives until the
        // thread ends.
        thread_local LineVoice none;
        return none;
    }
    if (!res->voice) res->voice = std::make_shared<LineVoice>();
    return *res->voice;
}

namespace {
bool HasExtension(const std::string& name) {
    const size_t sep = name.find_last_of("\\/");
    const size_t dot = name.rfind('.');
    // A dot in a folder name does not count: "a.b/c" has its dot at 1 and its separator at 3, so
    // it still gets the extension.
    return dot != std::string::npos && (sep == std::string::npos || dot > sep);
}

bool IsAbsolute(const std::string& name) {
    return (!name.empty() && (name[0] == '\\' || name[0] == '/')) || name.find("\\\\") != std::string::npos ||
           name.find(":\\") != std::string::npos;
}

const std::string& CurrentDir(const TagTelBasic* f) {
    const int lan = f->Line().lanIndex >= 0 && f->Line().lanIndex <= 2 ? f->Line().lanIndex : 0;
    return f->Line().sndDirs[lan];
}
}  // namespace

std::string ResolveVoicePath(const TagTelBasic* f, const std::string& name) {
    std::string path = name;
    if (!HasExtension(path)) path += f->Line().sndExt;
    if (IsAbsolute(path)) return path;
    return CurrentDir(f) + path;
}

TagMemVocs::Entry FindCachedVoice(TagTelBasic* f, const std::string& path) {
    TagMemVocs::Entry voc = f->Line().memVocs.Find(path);
    return voc ? voc : GlobalMemVocs().Find(path);
}

int PlayVoice(TagTelBasic* f, const std::string& path) {
    TagLineCall& call = LineCallOf(f);
    const TagMemVocs::Entry voc = FindCachedVoice(f, path);
    if (voc) return call.PlayMem(voc->data(), 0, static_cast<int>(voc->size()), 0, f->Line().breakOnKey);
    return call.Play(path.substr(0, 1023), f->Line().breakOnKey, 0);
}

std::string PlayFileName(const TagTelBasic* f) {
    return CurrentDir(f) + "t" + std::to_string(f->lineNo) + f->Line().sndExt;
}

int SetPlayToFile(TagTelBasic* f, bool on) {
    LineVoice& v = VoiceOf(f);
    v.playToFile = on;
    // Switching off keeps the file and its name, so the destructor can still remove it.
    if (!on) return 0;
    v.playFile = PlayFileName(f);
    FILE* out = std::fopen(plat::ResolvePath(v.playFile).c_str(), "wb");
    if (!out) return -1;
    std::fclose(out);
    return 0;
}

int AppendToPlayFile(TagTelBasic* f, const std::string& voicePath) {
    // "r+b" keeps the audio gathered so far and lets the header be rewritten; it fails if the file
    // does not exist.
    FILE* out = std::fopen(plat::ResolvePath(PlayFileName(f)).c_str(), "r+b");
    if (!out) return -1;
    const int r = AppendVoiceFile(out, plat::ResolvePath(voicePath));
    std::fclose(out);
    return r;
}

const std::string& CurrentVoiceDir(const TagTelBasic* f) { return CurrentDir(f); }
