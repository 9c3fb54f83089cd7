// Voice files shared by the players that play them: players of the same file at the same time
// hold one copy of its audio. A file is known by its path, its identity on disk, its size and
// its modification time, so a file that was replaced or rewritten is loaded afresh; the audio
// is freed when the last player that holds it is gone.
#pragma once
#include "WavReader.h"

#include <memory>
#include <string>

namespace media {

// Loads a file as LoadWavFile does, sharing the audio with players that hold the same file.
std::shared_ptr<const WavAudio> LoadWavShared(const std::string& path);

// Files whose audio some player still holds (for tests and benches).
size_t SharedWavCount();

}  // namespace media
