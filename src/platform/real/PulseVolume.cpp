#include "platform/real/PulseVolume.h"

#include <algorithm>

namespace zor {

namespace {

constexpr uint64_t kFull = 65535;

bool OnLeft(pa_channel_position_t position) {
    switch (position) {
        case PA_CHANNEL_POSITION_FRONT_LEFT:
        case PA_CHANNEL_POSITION_REAR_LEFT:
        case PA_CHANNEL_POSITION_FRONT_LEFT_OF_CENTER:
        case PA_CHANNEL_POSITION_SIDE_LEFT:
        case PA_CHANNEL_POSITION_TOP_FRONT_LEFT:
        case PA_CHANNEL_POSITION_TOP_REAR_LEFT:
            return true;
        default:
            return false;
    }
}

bool OnRight(pa_channel_position_t position) {
    switch (position) {
        case PA_CHANNEL_POSITION_FRONT_RIGHT:
        case PA_CHANNEL_POSITION_REAR_RIGHT:
        case PA_CHANNEL_POSITION_FRONT_RIGHT_OF_CENTER:
        case PA_CHANNEL_POSITION_SIDE_RIGHT:
        case PA_CHANNEL_POSITION_TOP_FRONT_RIGHT:
        case PA_CHANNEL_POSITION_TOP_REAR_RIGHT:
            return true;
        default:
            return false;
    }
}

}  // namespace

// Both directions round to nearest, so that every 16-bit value survives the
// trip to the server and back unchanged (the server keeps what it was sent
// and reports it again on the next change event).
uint16_t ChannelVolumeOf(pa_volume_t volume) {
    if (volume >= PA_VOLUME_NORM) return static_cast<uint16_t>(kFull);
    return static_cast<uint16_t>((uint64_t{volume} * kFull + PA_VOLUME_NORM / 2) / PA_VOLUME_NORM);
}

pa_volume_t ServerVolumeOf(uint16_t channelVolume) {
    return static_cast<pa_volume_t>((uint64_t{channelVolume} * PA_VOLUME_NORM + kFull / 2) / kFull);
}

uint32_t VolumePairOf(const pa_cvolume& volume, const pa_channel_map& map) {
    const unsigned channels = std::min<unsigned>(volume.channels, map.channels);
    pa_volume_t loudest = PA_VOLUME_MUTED;
    pa_volume_t left = PA_VOLUME_MUTED;
    pa_volume_t right = PA_VOLUME_MUTED;
    bool haveLeft = false;
    bool haveRight = false;
    for (unsigned i = 0; i < channels; ++i) {
        loudest = std::max(loudest, volume.values[i]);
        if (map.map[i] == PA_CHANNEL_POSITION_FRONT_LEFT) {
            left = volume.values[i];
            haveLeft = true;
        } else if (map.map[i] == PA_CHANNEL_POSITION_FRONT_RIGHT) {
            right = volume.values[i];
            haveRight = true;
        }
    }
    const uint32_t low = ChannelVolumeOf(haveLeft ? left : loudest);
    const uint32_t high = ChannelVolumeOf(haveRight ? right : loudest);
    return low | (high << 16);
}

pa_cvolume StreamVolumeFor(uint32_t pair, const pa_channel_map& map) {
    const pa_volume_t left = ServerVolumeOf(static_cast<uint16_t>(pair & 0xFFFF));
    const pa_volume_t right = ServerVolumeOf(static_cast<uint16_t>(pair >> 16));
    const pa_volume_t louder = std::max(left, right);
    pa_cvolume volume{};
    volume.channels = map.channels;
    for (unsigned i = 0; i < map.channels && i < PA_CHANNELS_MAX; ++i) {
        const pa_channel_position_t position = map.map[i];
        if (OnLeft(position))
            volume.values[i] = left;
        else if (OnRight(position))
            volume.values[i] = right;
        else
            volume.values[i] = louder;
    }
    return volume;
}

}  // namespace zor
