/*
 * Provides the silent player: a TonePlayer whose play() ignores both arguments and returns at
 * once.
 */
#include "platform/tones/tone_player.hpp"

namespace platform::tones {

namespace {

class SilentTonePlayer final : public TonePlayer {
public:
    void play(unsigned, unsigned) override {}
};

}  // namespace

std::unique_ptr<TonePlayer> make_silent_tone_player() {
    return std::make_unique<SilentTonePlayer>();
}

}  // namespace platform::tones
