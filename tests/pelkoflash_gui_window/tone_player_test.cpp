#include <gtest/gtest.h>

#include <thread>

#include "platform/tones/tone_player.hpp"

namespace platform::tones {
namespace {

TEST(TonePlayer, DeviceThatCannotBeOpenedStaysSilentAndKeepsWorking) {
    // No such PCM: the first tone finds that out, later ones skip the device.
    auto player = make_alsa_tone_player("no_such_pcm_device_here");
    for (int i = 0; i < 3; ++i)
        player->play(523, 200);
    auto silenced = make_alsa_tone_player("none");
    silenced->play(262, 400);
}

TEST(TonePlayer, NullDeviceTakesEveryFrameOfTonesOfAnyLength) {
    // ALSA's null sink consumes samples without a sound card, so the write path runs for real.
    auto player = make_alsa_tone_player("null");
    for (const Tone tone :
         {Tone{262, 100}, Tone{1046, 400}, Tone{20000, 1}, Tone{0, 100}, Tone{440, 0}})
        player->play(tone.frequency_hz, tone.duration_ms);
}

TEST(RecordingTonePlayer, KeepsTonesInOrderAcrossThreads) {
    RecordingTonePlayer player;
    player.play(523, 200);
    std::thread other([&] { player.play(659, 200); });
    other.join();
    player.play(784, 200);
    EXPECT_EQ(player.tones(), (std::vector<Tone>{{523, 200}, {659, 200}, {784, 200}}));
    player.clear();
    EXPECT_TRUE(player.tones().empty());
}

}  // namespace
}  // namespace platform::tones
