// The block markers the compiler builds: "{", "else", "default(" and "}".
#pragma once
#include "Oper.h"

// "{", "else", "default(".
class TagNull : public TagMarker {};

// "}".
class TagEnd : public TagMarker {
public:
    TagOper* Next() override { return exit_; }
    // Where the brace leads once the program is compiled: its loop when it closes a loop's body,
    // else the command after the construct it closes (its owner's next), else its own next.
    void SetExit(const TagOper* owner) {
        exit_ = !owner ? RawNext() : owner->Kind() == 'w' ? const_cast<TagOper*>(owner) : owner->RawNext();
    }
    TagOper* Exit() const { return exit_; }

private:
    TagOper* exit_ = nullptr;
};

static_assert(sizeof(void*) != 8 || sizeof(TagEnd) == 32, "a closing brace holds its exit only");
