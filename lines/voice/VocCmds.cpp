/*
 * Runs the voice-file commands and reads numbers aloud as one joined announcement. Trimming and
 * mixing resolve their paths and pass the work on. Number reading turns the value into voice
 * names, then into files of the current language, and joins them either in a file or in memory
 * before a single play call. The line's folders, extension, language and stop-on-key setting must
 * be in place beforehand.
 */
#include "VocCmds.h"

#include "FileName.h"
#include "NumberReader.h"
#include "ProgramLog.h"
#include "TelBasic.h"
#include "VocFile.h"
#include "VoiceSettings.h"

#include <cstdio>

namespace {

std::string VoicePath(TagTelBasic* f, const TagVar* v) { return plat::ResolvePath(ResolveVoicePath(f, ArgText(v))); }

using File = VocFilePtr;

// A reading that was played (to its end, or stopped by a key or the caller's hang-up) gives 0;
// one the line could not play gives the play's failure code.
int PlayResult(const std::string& value, int played) {
    if (played >= 0) return 0;
    LogMsgAlwaysF("TagPlayNumber('%s'): not played: %d", value.c_str(), played);
    return played;
}

}  // namespace

int TagTrimVocFile::Run() { return TrimVoiceFile(VoicePath(Flow(), A(0))); }

int TagMixVocFile::Run() {
    const float v1 = float(A(1)->ToDouble());
    const float v2 = float(A(4)->ToDouble());
    const int r = MixVoiceFiles(VoicePath(Flow(), A(0)), v1, A(2)->ToInt(), VoicePath(Flow(), A(3)), v2,
                                VoicePath(Flow(), A(5)));
    // MixVoiceFiles gives 0 for success, but the command reports 1 for success and -1 for failure.
    return r == 0 ? 1 : -1;
}

int TagPlayNumber::Run() {
    const std::string value = A(0)->Text();
    const int lan = Flow()->Line().lanIndex >= 0 && Flow()->Line().lanIndex <= 2 ? Flow()->Line().lanIndex : 0;
    std::vector<std::string> names;
    const int r = NumberVoiceNames(value, A(1)->ToInt(), lan, names);
    if (r == kNumberRefused) {
        LogMsgAlwaysF("TagPlayNumber('%.40s...'): refused (%zu bytes)", value.c_str(), value.size());
        return r;
    }
    // A bad date or time ends here with its own code, before a file is touched.
    if (r != 0) return r;
    if (names.empty()) {
        LogMsgAlwaysF("TagPlayNumber('%s'): fCount=%d", value.c_str(), 0);
        return -1;
    }
    std::vector<std::string> files;
    for (const std::string& n : names) files.push_back(Flow()->Line().sndDirs[lan] + n + Flow()->Line().sndExt);

    const bool soundCard = PcKeyword() || Call().LineType() == 0;
    const bool toFile = VoiceOf(Flow()).playToFile;
    // The first voice alone decides between file and memory, and play-to-file or the sound card
    // forces the file.
    if (toFile || soundCard || !FindCachedVoice(Flow(), files[0])) {
        const std::string playFile = PlayFileName(Flow());
        const std::string target = plat::ResolvePath(playFile);
        // "r+b" keeps what the play file already holds and still lets the header be read back and
        // its sizes rewritten, which append mode would prevent. A play file that cannot be opened
        // this way is created below.
        File out(std::fopen(target.c_str(), toFile ? "r+b" : "w+b"));
        if (!out && toFile) out.reset(std::fopen(target.c_str(), "w+b"));
        if (!out) {
            LogMsgAlwaysF("TagPlayNumber('%s'): Open File error: %s", value.c_str(), playFile.c_str());
            return -2;
        }
        for (const std::string& f : files) AppendVoiceFile(out.get(), plat::ResolvePath(f));
        // Closing writes out the buffered audio, so the player finds the complete file.
        out.reset();
        if (toFile) return 0;
        int r;
        if (soundCard && Call().LineType() != 0)
            r = Call().PcPlay(playFile, 0, 0, 0);   // on the PC's sound card while the call goes on
        else
            r = Call().Play(playFile, Flow()->Line().breakOnKey, soundCard ? 1 : 0);
        // Only a file made for this one reading gets here; a play-to-file output has already
        // returned and stays on disk.
        std::remove(target.c_str());
        return PlayResult(value, r);
    }
    // The first voice is cached: the cached voices of the list joined in memory.
    File joined(std::tmpfile());
    if (!joined) return -2;
    for (const std::string& f : files) {
        // A later voice that is not cached is left out, and the rest are still joined.
        if (const TagMemVocs::Entry voc = FindCachedVoice(Flow(), f))
            AppendVoiceImage(joined.get(), reinterpret_cast<const uint8_t*>(voc->data()), voc->size(), f);
    }
    std::vector<char> image;
    if (std::fseek(joined.get(), 0, SEEK_END) == 0) {
        const long size = std::ftell(joined.get());
        if (size > 0 && std::fseek(joined.get(), 0, SEEK_SET) == 0) {
            image.resize(size_t(size));
            // The image shrinks to the bytes really read, so a failed read ends as an empty image
            // and gives -3 below.
            image.resize(std::fread(image.data(), 1, image.size(), joined.get()));
        }
    }
    if (image.empty()) {
        LogMsgAlwaysF("TagPlayNumber('%s'): size=0", value.c_str());
        return -3;
    }
    return PlayResult(value, Call().PlayMem(image.data(), 0, int(image.size()), 0, Flow()->Line().breakOnKey));
}
