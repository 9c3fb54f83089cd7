// One frame of silence in the coding of a payload type, made once per process for each type, so
// a stream with nothing to send spends no coder work on it.
#pragma once

struct TagSilenceFrame {
    unsigned char bytes[160] = {};
    int length = 0;
    int samples = 160;
};

// The silence frame of the coder of payloadType (A-law for unknown types).
const TagSilenceFrame& SilenceFrameFor(int payloadType);
