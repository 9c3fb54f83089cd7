// Voice-file commands: trimming the silence of a recording, mixing two voices, and reading
// numbers, amounts, digit strings, dates and times aloud as one joined announcement.
#pragma once
#include "CallOper.h"

HB_CALL_OPER(TagTrimVocFile, 1);
HB_CALL_OPER(TagMixVocFile, 6);

// "PlayNumber(" and "PcPlayNumber(" (the latter, and the former on a virtual line, play through
// the sound card).
class TagPlayNumber : public TagCallOper<2> {
public:
    using TagCallOper<2>::TagCallOper;
    int Run() override;

protected:
    virtual bool PcKeyword() const { return false; }
};

class TagPcPlayNumber : public TagPlayNumber {
public:
    using TagPlayNumber::TagPlayNumber;

protected:
    bool PcKeyword() const override { return true; }
};
