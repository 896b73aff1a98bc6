/*
 * Turns each tone request into 16-bit mono sine samples at 48 kHz and writes them to an ALSA
 * playback device with blocking writes, then drains, so play() returns only after the tone has
 * sounded. The factory resolves the device name and mutes ALSA's error printer. AlsaTonePlayer
 * opens the device on the first audible tone and keeps it open. Any open, setup or unrecoverable
 * write failure closes the handle and sets a flag that turns every later call into an immediate
 * return.
 */
#include <alsa/asoundlib.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <numbers>
#include <vector>

#include "platform/tones/tone_player.hpp"

namespace platform::tones {

namespace {

constexpr unsigned kSampleRate = 48000;
constexpr unsigned kLatencyUs = 50000;
constexpr unsigned kLongestToneMs = 10000;  // a caller's slip never blocks for minutes
// Peak sample value: 30% of full 16-bit scale, about 9830.
constexpr double kAmplitude = 0.3 * 32767.0;
constexpr unsigned kFadeSamples = kSampleRate / 200;  // 5 ms ramps avoid clicks at both ends

// One tone as signed 16-bit mono samples.
std::vector<std::int16_t> synthesize(unsigned frequency_hz, unsigned duration_ms) {
    // Widening to size_t before multiplying keeps the product from overflowing unsigned; e.g. 250
    // ms gives 48000 * 250 / 1000 = 12000 samples.
    const std::size_t count = std::size_t{kSampleRate} * duration_ms / 1000;
    std::vector<std::int16_t> samples(count);
    const double step = 2.0 * std::numbers::pi * frequency_hz / kSampleRate;
    // Ramps shrink to half the tone when it is shorter than two fades; e.g. a 6 ms tone (288
    // samples) gets 144-sample ramps instead of 240.
    const std::size_t fade = std::min<std::size_t>(kFadeSamples, count / 2);
    for (std::size_t i = 0; i < count; ++i) {
        double envelope = 1.0;
        if (i < fade)
            envelope = static_cast<double>(i) / static_cast<double>(fade);
        // Fall ramp: the last sample gets envelope 0 (count - i - 1 == 0), mirroring the rise that
        // starts at 0; min keeps the lower ramp where both apply.
        if (count - i <= fade)
            envelope =
                std::min(envelope, static_cast<double>(count - i - 1) / static_cast<double>(fade));
        samples[i] = static_cast<std::int16_t>(
            std::lround(kAmplitude * envelope * std::sin(step * static_cast<double>(i))));
    }
    return samples;
}

class AlsaTonePlayer final : public TonePlayer {
public:
    explicit AlsaTonePlayer(std::string device) : device_(std::move(device)) {}

    ~AlsaTonePlayer() override {
        if (pcm_ != nullptr)
            snd_pcm_close(pcm_);
    }

    void play(unsigned frequency_hz, unsigned duration_ms) override {
        // Clamping first keeps synthesize from allocating minutes of audio; a zero frequency or
        // duration returns before the device is even opened.
        duration_ms = std::min(duration_ms, kLongestToneMs);
        if (frequency_hz == 0 || duration_ms == 0 || !open())
            return;
        const auto samples = synthesize(frequency_hz, duration_ms);
        const std::int16_t* next = samples.data();
        snd_pcm_uframes_t left = samples.size();
        // snd_pcm_writei may accept fewer frames than asked, so the loop advances by the count it
        // reports (one sample per frame for mono).
        while (left > 0) {
            snd_pcm_sframes_t written = snd_pcm_writei(pcm_, next, left);
            if (written < 0)
                written = snd_pcm_recover(pcm_, static_cast<int>(written), 1);
            // An error that recovery cannot clear drops this tone and, through give_up, every
            // later one.
            if (written < 0) {
                give_up();
                return;
            }
            next += written;
            left -= static_cast<snd_pcm_uframes_t>(written);
        }
        // Drain blocks until the queued frames have played, which is what makes play() last as
        // long as the tone; prepare readies the stream for the next writei.
        snd_pcm_drain(pcm_);
        snd_pcm_prepare(pcm_);
    }

private:
    // Returns whether pcm_ is usable; the open is tried at most once per player, because failed_
    // stays set after any failure.
    bool open() {
        if (pcm_ != nullptr)
            return true;
        if (failed_)
            return false;
        // Non-blocking open: a device held by another program fails at once instead of waiting.
        if (device_ == "none" ||
            snd_pcm_open(&pcm_, device_.c_str(), SND_PCM_STREAM_PLAYBACK, SND_PCM_NONBLOCK) < 0) {
            pcm_ = nullptr;
            failed_ = true;
            return false;
        }
        // Back to blocking mode so writei waits for buffer space, then one interleaved signed
        // 16-bit channel at 48 kHz, resampling allowed, 50 ms latency.
        if (snd_pcm_nonblock(pcm_, 0) < 0 ||
            snd_pcm_set_params(pcm_, SND_PCM_FORMAT_S16, SND_PCM_ACCESS_RW_INTERLEAVED, 1,
                               kSampleRate, 1, kLatencyUs) < 0) {
            give_up();
            return false;
        }
        return true;
    }

    void give_up() {
        if (pcm_ != nullptr)
            snd_pcm_close(pcm_);
        pcm_ = nullptr;
        failed_ = true;
    }

    std::string device_;
    snd_pcm_t* pcm_ = nullptr;
    // Once true, open() fails at once; nothing clears it.
    bool failed_ = false;
};

// ALSA prints its own complaints to stderr when no card exists; the player reports nothing.
void quiet_alsa_errors(const char*, int, const char*, int, const char*, ...) {}

}  // namespace

// An explicit device wins; an empty argument falls back to PF_TONE_DEVICE, an empty variable
// counting as unset, and then to "default".
std::unique_ptr<TonePlayer> make_alsa_tone_player(std::string device) {
    if (device.empty()) {
        const char* configured = std::getenv("PF_TONE_DEVICE");
        device = configured != nullptr && *configured != '\0' ? configured : "default";
    }
    // The handler is process-wide in ALSA, so this also mutes ALSA messages from other code in the
    // process.
    snd_lib_error_set_handler(&quiet_alsa_errors);
    return std::make_unique<AlsaTonePlayer>(std::move(device));
}

}  // namespace platform::tones
