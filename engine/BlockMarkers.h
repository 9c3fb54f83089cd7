// The block markers the compiler builds: "{", "else", "default(" and "}".
#pragma once
#include "Oper.h"

#include <cstdint>

// "{", "else", "default(".
class TagNull : public TagMarker {};

// "}".
class TagEnd : public TagMarker {
public:
    TagOper* Next() override { return Exit(); }
    // Where the brace leads once the program is compiled: its loop when it closes a loop's body,
    // else the command after the construct it closes (its owner's next), else its own next.
    void SetExit(const TagOper* owner) {
        const TagOper* to = !owner ? RawNext() : owner->Kind() == 'w' ? owner : owner->RawNext();
        exit_ = reinterpret_cast<uintptr_t>(to);
    }
    TagOper* Exit() const { return reinterpret_cast<TagOper*>(exit_ & ~kMarks); }
    // The brace closes the body of a loop the run loops run by its tag (a "while" or "for"
    // whose condition they test in place), plain: a while the plain run loop tests with no look
    // at the command before it (TagForWhile::PlainTest). Set once the loops' tags are final,
    // cleared by SetExit.
    void SetTestsLoop(bool plain) { exit_ |= kTestsLoop | (plain ? kPlainLoop : 0); }
    bool TestsLoop() const { return exit_ & kTestsLoop; }
    bool TestsPlainLoop() const { return exit_ & kPlainLoop; }
    // That loop (TestsLoop), which the plain run loop tests at once as the brace's successor.
    [[gnu::always_inline]] TagOper* TestedLoop() const { return reinterpret_cast<TagOper*>(exit_ & ~kMarks); }

private:
    // The exit's address, its low bits (commands are aligned) the marks of a loop tested in place.
    static constexpr uintptr_t kTestsLoop = 1, kPlainLoop = 2, kMarks = kTestsLoop | kPlainLoop;
    static_assert(alignof(TagOper) > kMarks);
    uintptr_t exit_ = 0;
};

static_assert(sizeof(void*) != 8 || sizeof(TagEnd) == 32, "a closing brace holds its exit only");
