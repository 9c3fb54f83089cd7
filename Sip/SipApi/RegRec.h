// A registrar record's refresh clock (the registrar adds the record's other fields).
#pragma once
#include <cstdint>

struct TagRegRec {
    uint32_t refreshTick = 0;   // millisecond tick of the last registration or keep-alive

    void Touch();
    // Whole seconds since the last Touch.
    uint32_t AgeSeconds() const;
};
