// A line's speech settings and speaker, kept with the line's resources: the speech mode (0 the
// speech engine, 1 syllable speech), the two speech parameters (mode 1: the voice library's
// folder), the line's file speaker, and the temporary speech file removed with the record.
#pragma once
#include "MsTts.h"

#include <memory>
#include <string>

struct LineSpeech {
    int ttsMode = 0;
    std::string ttsPara1, ttsPara2;
    std::unique_ptr<speech::TagMsTTS> tts;   // made on the first speaking into a file
    std::string speechFile;                  // file-system path of the last temporary speech file
    LineSpeech() = default;
    LineSpeech(const LineSpeech&) = delete;
    LineSpeech& operator=(const LineSpeech&) = delete;
    ~LineSpeech();
};
