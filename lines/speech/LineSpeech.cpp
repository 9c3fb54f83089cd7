/*
 * The destructor deletes the file named by speechFile; an empty path skips it.
 */
#include "LineSpeech.h"

#include <cstdio>

LineSpeech::~LineSpeech() {
    if (!speechFile.empty()) std::remove(speechFile.c_str());
}
