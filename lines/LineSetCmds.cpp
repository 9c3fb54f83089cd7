/*
 * Carries out the line setting commands by reading the script arguments by position and passing
 * them to the line's call object. Most commands return 0 to the script; setting tones or dial-on
 * values and the two FSK commands return a result instead. Nothing is stored in the command
 * objects here.
 */
#include "LineSetCmds.h"

#include <array>

int TagSetVolume::Run() {
    Call().SetVolume(A(0)->ToInt(), A(1)->ToInt());
    return 0;
}

int TagSetBusyPara::Run() {
    Call().SetBusyPara(A(0)->ToInt(), A(1)->ToInt(), A(2)->ToInt());
    return 0;
}

int TagSetRingbackPara::Run() {
    Call().SetRingbackPara(A(0)->ToInt(), A(1)->ToInt(), A(2)->ToInt());
    return 0;
}

int TagSetSignalFreqPara::Run() {
    Call().SetSignalFreqPara(A(0)->ToInt(), A(1)->ToInt(), A(2)->ToInt());
    return 0;
}

int TagSetTones::Run() {
    std::array<int, 9> values{};
    // A(0) is passed on separately, so the values start one place later: values[0] is A(1) and
    // values[8] is A(9), the last of the ten arguments.
    for (size_t i = 0; i < values.size(); ++i) values[i] = A(static_cast<int>(i) + 1)->ToInt();
    return Call().SetSignalTone(A(0)->ToInt(), values);
}

int TagClearTones::Run() {
    Call().ClearTones();
    return 0;
}

int TagSetDialOn::Run() {
    Call().dialOn1 = A(0)->ToInt();
    Call().dialOn2 = A(1)->ToInt();
    return Call().dialOn1;
}

int TagEnableLineSpeaker::Run() {
    Call().EnableLineSpeaker(A(0)->ToInt());
    return 0;
}

int TagOpenLine::Run() {
    Call().OpenLine();
    return 0;
}

int TagCloseLine::Run() {
    Call().CloseLine();
    return 0;
}

int TagSetNobkringAns::Run() {
    // Reduces the argument to 0 or 1, so -5 counts as 1.
    Call().SetNobkringAns(A(0)->ToInt() != 0 ? 1 : 0);
    return 0;
}

int TagSendFskMsg::Run() { return Call().SendFskMsg(A(0)->ToInt(), ArgText(A(1)), A(2)->ToInt()); }

int TagRecvFskMsg::Run() {
    int len = 0;
    std::string text;
    const int r = Call().RecvFskMsg(len, text, A(2)->ToInt());
    // Caps the text at 1023 bytes; len is stored as received and is not recomputed after the cut.
    if (text.size() > 1023) text.resize(1023);
    PutInt(A(0), len);
    PutText(A(1), text);
    return r;
}
