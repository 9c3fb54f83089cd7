// Voice settings of a line that live beside the flow's own (voice folders, language, extension
// and time-out voice are the flow's fields): play-to-file, and the voice operations every
// command taking a voice-file name applies.
#pragma once
#include "MemHbs.h"

#include <string>

class TagTelBasic;

// Held by the line's resources; the play file goes with them.
struct LineVoice {
    bool playToFile = false;
    std::string playFile;   // made by the first switch-on
    LineVoice() = default;
    LineVoice(const LineVoice&) = delete;
    LineVoice& operator=(const LineVoice&) = delete;
    ~LineVoice();
};

// The line's voice record (made on first use).
LineVoice& VoiceOf(TagTelBasic* lineFlow);

// The path a voice name plays from: the flow's extension added when the name has none, then
// the current language's folder put in front unless the name is absolute.
std::string ResolveVoicePath(const TagTelBasic* lineFlow, const std::string& name);
// A voice cached in memory under its path: the flow's cache first, then the program's; null when
// none holds it.
TagMemVocs::Entry FindCachedVoice(TagTelBasic* lineFlow, const std::string& path);
// Plays one resolved voice on the line: a voice cached in memory (the flow's cache first, then
// the program's) through PlayMem, any other from its file (path cut to 1023 bytes).
int PlayVoice(TagTelBasic* lineFlow, const std::string& path);
// The folder of the current language (lanIndex outside 0..2 counts as 0).
const std::string& CurrentVoiceDir(const TagTelBasic* lineFlow);
// The play file's name "<folder>t<line><ext>".
std::string PlayFileName(const TagTelBasic* lineFlow);
// Switches play-to-file; switching on creates (or empties) the play file: -1 when it cannot be.
int SetPlayToFile(TagTelBasic* lineFlow, bool on);
// Appends a voice to the play file, keeping its header right (AppendVoiceFile): 0, or -1 when
// a file cannot be opened or read.
int AppendToPlayFile(TagTelBasic* lineFlow, const std::string& voicePath);
