// Voice messages: how long a wave file plays, and the sound's start and stop.
#pragma once

#include <cstdint>
#include <string>

namespace zor {

// Play time in ms. A canonical header (RIFF, WAVE, 'fmt ' at byte 12) gives
// chunk size x 1000 / bytes per second, computed in 64 bits, the chunk size
// never more than the file's real size less 8; any other file, or a result
// of 0 or less, takes the length the decoder reports; a file with neither, or
// one that is not a regular file, has no length (0).
int64_t WaveDurationMs(const std::string& path);
// The sequencer's wait for a message of that length: never 0, which would
// never fire and leave PTT on, and never past the timer's range.
uint32_t MessageIntervalMs(int64_t durationMs);

void PlaySound(const std::string& path);
void StopSound();

}  // namespace zor
