// The card of virtual lines (lines that run flows without a telephone channel).
#pragma once
#include "TelLine.h"
#include "VirCall.h"

class TagVirCard : public TagHbCard {
public:
    // A negative count gives one line; english picks the line names' language.
    TagVirCard(int count, bool english);
    int GetLineName(int index, std::string& out) override;
    TagTelLine* MakeLine(int index, int global) override;

private:
    bool english_;
};
