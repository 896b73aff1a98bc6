#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace platform::tones {

// Plays one tone at a time. play() returns when the tone has sounded, so a caller that plays
// several tones in a row hears a melody. Where no sound device can be opened, play() returns at
// once and stays silent: a missing speaker never holds up the caller.
class TonePlayer {
public:
    virtual ~TonePlayer() = default;
    virtual void play(unsigned frequency_hz, unsigned duration_ms) = 0;
};

// Sine tones on the ALSA PCM device `device` ("default" unless the environment variable
// PF_TONE_DEVICE names another; "none" silences the player). The device is opened on the first
// tone; when that fails, every later tone is skipped without another attempt.
std::unique_ptr<TonePlayer> make_alsa_tone_player(std::string device = {});

// Never makes a sound.
std::unique_ptr<TonePlayer> make_silent_tone_player();

struct Tone {
    unsigned frequency_hz;
    unsigned duration_ms;
    bool operator==(const Tone&) const = default;
};

// Remembers every tone instead of playing it; for tests. Safe to call from several threads.
class RecordingTonePlayer final : public TonePlayer {
public:
    void play(unsigned frequency_hz, unsigned duration_ms) override;
    std::vector<Tone> tones() const;
    void clear();

private:
    mutable std::mutex mutex_;
    std::vector<Tone> tones_;
};

}  // namespace platform::tones
