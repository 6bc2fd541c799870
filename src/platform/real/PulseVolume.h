// The keyer's volume pair and a sound server's per-channel volume.
//
// The keyer thinks in the two 16-bit channel volumes of a wave-output device:
// left in the low word, right in the high word, 0..65535 each, where 65535 is
// full volume. The server thinks in pa_volume_t per channel, where
// PA_VOLUME_NORM is full (100 %) and anything above it is software gain.
// 65535 stands for PA_VOLUME_NORM, linearly; gain above full reads as 65535,
// since the pair cannot say more, and a pair never asks for gain.
#pragma once

#include <pulse/channelmap.h>
#include <pulse/volume.h>

#include <cstdint>

namespace zor {

uint16_t ChannelVolumeOf(pa_volume_t volume);
pa_volume_t ServerVolumeOf(uint16_t channelVolume);

// The pair a stream's (or a stream-restore entry's) volume shows: its
// front-left and front-right channels. One without them (a mono stream)
// shows its loudest channel on both sides.
uint32_t VolumePairOf(const pa_cvolume& volume, const pa_channel_map& map);

// The volume for that channel map that sets the pair: every left-side
// channel takes the left volume, every right-side channel the right one, and
// the channels of neither side (mono, centre, subwoofer) the louder of the
// two, so a mono stream is never turned down below what either side asked for.
pa_cvolume StreamVolumeFor(uint32_t pair, const pa_channel_map& map);

}  // namespace zor
