/*
 * Appends each requested tone to one list under a mutex, so tones() returns a copy in call order
 * and clear() empties it.
 */
#include "platform/tones/tone_player.hpp"

namespace platform::tones {

void RecordingTonePlayer::play(unsigned frequency_hz, unsigned duration_ms) {
    std::lock_guard lock(mutex_);
    tones_.push_back({frequency_hz, duration_ms});
}

std::vector<Tone> RecordingTonePlayer::tones() const {
    std::lock_guard lock(mutex_);
    return tones_;
}

void RecordingTonePlayer::clear() {
    std::lock_guard lock(mutex_);
    tones_.clear();
}

}  // namespace platform::tones
