// One telephone line of the line manager and the card that makes it.
#pragma once
#include "LineCall.h"

#include <atomic>
#include <memory>
#include <shared_mutex>
#include <string>

class TagHbCard;
class TagTelBasic;
struct LineWorker;

class TagTelLine {
public:
    TagTelLine(int number, TagHbCard* card) : number(number), card(card) {}
    ~TagTelLine();
    TagTelLine(const TagTelLine&) = delete;
    TagTelLine& operator=(const TagTelLine&) = delete;

    const int number;             // global line number, its index in the line table
    std::string name;             // as the card names it
    std::string script;           // flow script last assigned (written before its thread starts)
    std::atomic<bool> isLoaded{true};  // false from a load request until the flow is built
    TagHbCard* const card;
    std::unique_ptr<TagLineCall> pCall;
    // The line's compiled main flow; owned by the line's worker, null when none.
    std::atomic<TagTelBasic*> pBasic{nullptr};
    // Held shared by another line that reaches this flow's tables; exclusively to take the flow away.
    std::shared_mutex flowUse;
    // The thread that loads and runs the flow (line threads only); null when none.
    LineWorker* worker = nullptr;
};

// A card makes the lines of one kind; status 0 ready, below 0 failed.
class TagHbCard {
public:
    virtual ~TagHbCard() = default;
    int status = 0;
    int telCount = 0;
    // 0, or -1 (and an empty name) when the card has no such line.
    virtual int GetLineName(int index, std::string& out) = 0;
    // A new line with its call object, or null for an index outside 0..telCount-1.
    virtual TagTelLine* MakeLine(int index, int global) = 0;
};

// The card of no lines.
class TagSipNoneDrive : public TagHbCard {
public:
    int GetLineName(int, std::string& out) override {
        out.clear();
        return -1;
    }
    TagTelLine* MakeLine(int, int) override { return nullptr; }
};

// Four-character name of a line type ("SIP ", "VIR ", ...).
const char* LineTypeName(int type);
