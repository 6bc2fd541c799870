#include "core/keyer/KeyerRecords.h"

namespace zor {

TKeyerSettings KeyerSettings;
TKeyerState KeyerState;

void ResetKeyerRecords() {
    KeyerSettings = TKeyerSettings{};
    KeyerState = TKeyerState{};
}

}  // namespace zor
