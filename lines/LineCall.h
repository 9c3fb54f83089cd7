// The call object as the line layer sees it: the engine's TagHbCall plus the line's identity
// (global number, name, line type, card). The SIP and virtual lines derive from it.
#pragma once
#include "HbCall.h"

#include <string>

class TagHbCard;

class TagLineCall : public TagHbCall {
public:
    TagLineCall(int lineNo, int lineType, TagHbCard* card) : lineNo_(lineNo), lineType_(lineType), card_(card) {}
    int LineType() const override { return lineType_; }
    int LineNo() const { return lineNo_; }
    TagHbCard* Card() const { return card_; }
    const std::string& Name() const { return name_; }
    void SetName(const std::string& n) { name_ = n; }
    // "lcnt=<line>, <text>" to the program log.
    void Log(const std::string& text) override;

private:
    int lineNo_;
    int lineType_;
    TagHbCard* card_;
    std::string name_;
};
