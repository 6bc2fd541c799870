#pragma once

#include <cstdint>

namespace zor {

// What the status label, the caption and the task-bar title show.
enum StatusMode : int32_t {
    kStatusReceive = 0,
    kStatusCw = 1,
    kStatusVoice = 2,
    kStatusLoop = 3,
    kStatusPtt = 4,
};

// Modes outside 0..4 leave label and caption alone but still copy the caption
// to the application title.
void SetStatusDisplay(int32_t mode);

}  // namespace zor
