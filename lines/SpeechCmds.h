// Speech commands of a line: the speech settings, speaking a text on the line or the PC's sound
// card, and speaking into a voice file, with the flow-level entry points they share.
#pragma once
#include "CallOper.h"

#include <string>

HB_CALL_OPER(TagSetTtsPara, 3);
HB_CALL_OPER(TxtSpeakToFile, 4);

// "TxtSpeak(" and "PcTxtSpeak(": the sound-card flag is set for "PcTxtSpeak(" and, for
// "TxtSpeak(", on a virtual line.
class TagTxtSpeak : public TagCallOper<3> {
public:
    explicit TagTxtSpeak(const std::vector<VarSlot>& args, bool pc = false) : TagCallOper<3>(args), pc_(pc) {}
    int Run() override;

private:
    bool pc_;
};

class TagPcTxtSpeak : public TagTxtSpeak {
public:
    explicit TagPcTxtSpeak(const std::vector<VarSlot>& args) : TagTxtSpeak(args, true) {}
};

// The flow's speech settings (mode, parameters): 0, or in mode 1 the voice library's load
// result.
int SetTtsPara(TagTelBasic* flow, int mode, const std::string& para1, const std::string& para2);
// Speaks a GBK text into a wave file (a script path) with the line's file speaker.
int MsTtsSpeak(TagTelBasic* flow, const std::string& text, const std::string& file, bool chinese, int format);
// Syllable speech of a text into a voice file (a script path), loading the voice library from
// the flow's first speech parameter when it is not loaded.
int HypySpeakToFile(TagTelBasic* flow, const std::string& text, const std::string& file);
// Speaks a text, or the text of a file, on the PC's sound card of the line and waits for the end
// (or the line's stop): the speaker's result.
int SpeakOnSoundCard(TagLineCall& call, const std::string& text, bool isFile, bool xml);
