/*
 * Turns the voice names of scripts into paths, plays them from memory or disk, and can gather a
 * line's voices in one WAV file instead. The settings sit in a LineVoice held by the resources of
 * the line's flow and made on first use. SetPlayToFile must come before AppendToPlayFile, because
 * the append opens a file that has to exist already. The file grows by one voice per append and is
 * removed when the LineVoice goes.
 */
#include "VoiceSettings.h"

#include "CallOper.h"
#include "FileName.h"
#include "LineResources.h"
#include "MemHbs.h"
#include "ProgramLog.h"
#include "TelBasic.h"

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <vector>

// An empty name means that play-to-file was never turned on, so there is nothing to remove.
LineVoice::~LineVoice() {
    if (!playFile.empty()) std::remove(plat::ResolvePath(playFile).c_str());
}

// Without a flow or its resources the caller gets a spare object of its own thread, so the
// reference is valid either way; what is set there is seen by later such calls on that thread.
LineVoice& VoiceOf(TagTelBasic* lineFlow) {
    LineResources* res = lineFlow ? lineFlow->Resources() : nullptr;
    if (!res) {
        thread_local LineVoice none;
        return none;
    }
    if (!res->voice) res->voice = std::make_shared<LineVoice>();
    return *res->voice;
}

namespace {
// A dot counts only after the last separator: "v1.2/hello" has no extension, "v1/hello.wav" has
// one.
bool HasExtension(const std::string& name) {
    const size_t sep = name.find_last_of("\\/");
    const size_t dot = name.rfind('.');
    return dot != std::string::npos && (sep == std::string::npos || dot > sep);
}

bool IsAbsolute(const std::string& name) {
    return (!name.empty() && (name[0] == '\\' || name[0] == '/')) || name.find("\\\\") != std::string::npos ||
           name.find(":\\") != std::string::npos;
}

// A lanIndex outside 0..2 falls back to directory 0, which keeps the array access in range.
const std::string& CurrentDir(const TagTelBasic* f) {
    const int lan = f->lanIndex >= 0 && f->lanIndex <= 2 ? f->lanIndex : 0;
    return f->sndDirs[lan];
}
}  // namespace

// Directory and name are joined as they stand, so the directory must bring its own closing
// separator: "snd/" and "hello" with extension ".wav" give "snd/hello.wav".
std::string ResolveVoicePath(const TagTelBasic* f, const std::string& name) {
    std::string path = name;
    if (!HasExtension(path)) path += f->sndExt;
    if (IsAbsolute(path)) return path;
    return CurrentDir(f) + path;
}

// The flow's own memory voices hide global ones of the same path; the disk is used only when
// neither holds it. The path must be spelled as the key under which the voice was stored.
int PlayVoice(TagTelBasic* f, const std::string& path) {
    TagLineCall& call = LineCallOf(f);
    TagMemVocs::Entry voc = f->memVocs.Find(path);
    if (!voc) voc = GlobalMemVocs().Find(path);
    if (voc) return call.PlayMem(voc->data(), 0, static_cast<int>(voc->size()), 0, f->breakOnKey);
    return call.Play(path.substr(0, 1023), f->breakOnKey, 0);
}

std::string PlayFileName(const TagTelBasic* f) {
    return CurrentDir(f) + "t" + std::to_string(f->lineNo) + f->sndExt;
}

// Turning it on empties the file, so each recording starts afresh. Turning it off leaves file and
// name in place for the destructor to remove.
int SetPlayToFile(TagTelBasic* f, bool on) {
    LineVoice& v = VoiceOf(f);
    v.playToFile = on;
    if (!on) return 0;
    v.playFile = PlayFileName(f);
    FILE* out = std::fopen(plat::ResolvePath(v.playFile).c_str(), "wb");
    if (!out) return -1;
    std::fclose(out);
    return 0;
}

namespace {
// The top byte is widened before its shift, since a value of 0x80 or more would not fit a signed
// int.
uint32_t Le32(const unsigned char* p) { return p[0] | p[1] << 8 | p[2] << 16 | uint32_t(p[3]) << 24; }
void Put32(unsigned char* p, uint32_t v) {
    for (int i = 0; i < 4; ++i) p[i] = static_cast<unsigned char>(v >> (8 * i));
}

// The fmt chunk (first 16 bytes) and audio bytes of a WAV file; false when it has none.
bool ReadWav(const std::string& path, std::vector<unsigned char>& fmt, std::vector<unsigned char>& audio) {
    FILE* f = std::fopen(plat::ResolvePath(path).c_str(), "rb");
    if (!f) return false;
    std::vector<unsigned char> all;
    unsigned char buf[8192];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) all.insert(all.end(), buf, buf + n);
    std::fclose(f);
    if (all.size() < 12 || std::memcmp(all.data(), "RIFF", 4) != 0 || std::memcmp(all.data() + 8, "WAVE", 4) != 0)
        return false;
    size_t pos = 12;
    // Each pass needs a whole 8-byte chunk header, four bytes of name and four of size, so the
    // reads at pos stay inside the buffer.
    while (pos + 8 <= all.size()) {
        const uint32_t size = Le32(&all[pos + 4]);
        const size_t body = pos + 8;
        const size_t avail = all.size() - body;
        if (std::memcmp(&all[pos], "fmt ", 4) == 0 && size >= 16 && avail >= 16) {
            fmt.assign(all.begin() + long(body), all.begin() + long(body + 16));
        } else if (std::memcmp(&all[pos], "data", 4) == 0) {
            // Audio is of no use without its format, so fmt has to come before data.
            if (fmt.empty()) return false;
            // A size of 0 or one beyond the end of the file takes all that is left: with 500 bytes
            // remaining, sizes 0 and 9000 both give 500.
            const size_t take = size == 0 || size > avail ? avail : size;
            audio.assign(all.begin() + long(body), all.begin() + long(body + take));
            return true;
        }
        if (size > avail) return false;
        // Chunks are padded to an even length: a size of 5 moves on by 6 bytes after the header.
        pos = body + size + (size & 1);
    }
    return false;
}
}  // namespace

// Adds the voice's audio to the line's file and brings the two length fields up to date. The first
// voice sets the format in the header; later ones are added without comparing theirs.
int AppendToPlayFile(TagTelBasic* f, const std::string& voicePath) {
    std::vector<unsigned char> fmt, audio;
    if (!ReadWav(voicePath, fmt, audio)) {
        LogMsg(("Open file error: " + voicePath).c_str());
        return -1;
    }
    const std::string target = plat::ResolvePath(PlayFileName(f));
    FILE* out = std::fopen(target.c_str(), "r+b");
    if (!out) return -1;
    std::fseek(out, 0, SEEK_END);
    const long size = std::ftell(out);
    unsigned char head[44] = {};
    // Shorter than a header means the file is fresh from SetPlayToFile. A header with zero lengths
    // is written first so that the audio starts at byte 44.
    if (size < 44) {
        std::memcpy(head, "RIFF", 4);
        std::memcpy(head + 8, "WAVEfmt ", 8);
        Put32(head + 16, 16);
        std::memcpy(head + 20, fmt.data(), 16);
        std::memcpy(head + 36, "data", 4);
        std::fseek(out, 0, SEEK_SET);
        std::fwrite(head, 1, 44, out);
    } else {
        std::fseek(out, 0, SEEK_SET);
        if (std::fread(head, 1, 44, out) != 44) {
            std::fclose(out);
            return -1;
        }
    }
    // The seek is also required by C between reading and writing on one update stream.
    std::fseek(out, 0, SEEK_END);
    std::fwrite(audio.data(), 1, audio.size(), out);
    // The position after the write is the file's length: 1044 bytes give a data length of 1000 and
    // a RIFF length of 1036.
    const uint32_t dataLen = static_cast<uint32_t>(std::ftell(out) - 44);
    Put32(head + 4, dataLen + 36);
    Put32(head + 40, dataLen);
    std::fseek(out, 0, SEEK_SET);
    std::fwrite(head, 1, 44, out);
    std::fclose(out);
    return 0;
}

const std::string& CurrentVoiceDir(const TagTelBasic* f) { return CurrentDir(f); }
