// The volume pair against the server's per-channel volumes, without a server.
#include <gtest/gtest.h>

#include "platform/real/PulseVolume.h"

namespace zor {
namespace {

pa_channel_map Map(std::initializer_list<pa_channel_position_t> positions) {
    pa_channel_map map{};
    for (auto p : positions) map.map[map.channels++] = p;
    return map;
}

pa_cvolume Volumes(std::initializer_list<pa_volume_t> values) {
    pa_cvolume v{};
    for (auto x : values) v.values[v.channels++] = x;
    return v;
}

constexpr auto FL = PA_CHANNEL_POSITION_FRONT_LEFT;
constexpr auto FR = PA_CHANNEL_POSITION_FRONT_RIGHT;

TEST(PulseVolumeMapping, EveryChannelVolumeSurvivesTheRoundTrip) {
    // The keyer saves a volume and puts it back at exit: a value that came
    // back one step off would creep a little on every run.
    for (uint32_t v = 0; v <= 0xFFFF; ++v) {
        const uint16_t back = ChannelVolumeOf(ServerVolumeOf(static_cast<uint16_t>(v)));
        ASSERT_EQ(back, v);
    }
}

TEST(PulseVolumeMapping, FullScaleIsServerNormAndGainReadsAsFull) {
    EXPECT_EQ(ServerVolumeOf(0), PA_VOLUME_MUTED);
    EXPECT_EQ(ServerVolumeOf(65535), PA_VOLUME_NORM);
    EXPECT_EQ(ChannelVolumeOf(PA_VOLUME_MUTED), 0);
    EXPECT_EQ(ChannelVolumeOf(PA_VOLUME_NORM), 65535);
    EXPECT_EQ(ChannelVolumeOf(PA_VOLUME_NORM + PA_VOLUME_NORM / 2), 65535);
    EXPECT_EQ(ChannelVolumeOf(PA_VOLUME_MAX), 65535);
    EXPECT_EQ(ChannelVolumeOf(PA_VOLUME_NORM / 2), 32768);
}

TEST(PulseVolumeMapping, PairReadsFrontChannelsByPosition) {
    struct Case {
        const char* name;
        pa_channel_map map;
        pa_cvolume volume;
        uint32_t pair;
    };
    const pa_volume_t quarter = PA_VOLUME_NORM / 4, half = PA_VOLUME_NORM / 2, full = PA_VOLUME_NORM;
    const Case cases[] = {
        {"stereo", Map({FL, FR}), Volumes({quarter, full}), 0xFFFF4000},
        {"right first", Map({FR, FL}), Volumes({quarter, full}), 0x4000FFFF},
        {"mono", Map({PA_CHANNEL_POSITION_MONO}), Volumes({half}), 0x80008000},
        {"5.1", Map({FL, FR, PA_CHANNEL_POSITION_REAR_LEFT, PA_CHANNEL_POSITION_REAR_RIGHT, PA_CHANNEL_POSITION_CENTER, PA_CHANNEL_POSITION_LFE}),
         Volumes({quarter, half, full, full, full, full}), 0x80004000},
    };
    for (const auto& c : cases) EXPECT_EQ(VolumePairOf(c.volume, c.map), c.pair) << c.name;
}

TEST(PulseVolumeMapping, StreamVolumeSetsChannelsBySideAndTheRestToTheLouder) {
    const pa_volume_t left = ServerVolumeOf(0xC000), right = ServerVolumeOf(0x4000);
    const pa_cvolume stereo = StreamVolumeFor(0x4000C000, Map({FR, FL}));
    ASSERT_EQ(stereo.channels, 2);
    EXPECT_EQ(stereo.values[0], right);
    EXPECT_EQ(stereo.values[1], left);

    const pa_cvolume mono = StreamVolumeFor(0xC0004000, Map({PA_CHANNEL_POSITION_MONO}));
    ASSERT_EQ(mono.channels, 1);
    EXPECT_EQ(mono.values[0], left) << "a mono stream takes the louder channel";

    const pa_cvolume surround = StreamVolumeFor(
        0x4000C000, Map({FL, FR, PA_CHANNEL_POSITION_CENTER, PA_CHANNEL_POSITION_LFE, PA_CHANNEL_POSITION_SIDE_LEFT, PA_CHANNEL_POSITION_SIDE_RIGHT}));
    ASSERT_EQ(surround.channels, 6);
    const pa_volume_t expected[] = {left, right, left, left, left, right};
    for (int i = 0; i < 6; ++i) EXPECT_EQ(surround.values[i], expected[i]) << "channel " << i;
    EXPECT_TRUE(pa_cvolume_valid(&surround));
}

}  // namespace
}  // namespace zor
