// One keyer per station directory: the menu entry and the user service both
// start the keyer on the same directory, and two keyers on one ZOR.INI and
// one port would cut each other's transmissions.
#pragma once

#include <string>

namespace zor {

// The exit status of a keyer that ends because another one holds its station
// directory or its port.
inline constexpr int kExitHeld = 3;

struct StationLock {
    // Another keyer holds the directory: this one must end, touching nothing.
    bool refused = false;
    // The line to tell: why it was refused, or why the directory could not be
    // locked (the keyer then runs unlocked); "" when taken.
    std::string text;
};

// Why dir cannot be the station directory ("" when it can): missing, or not a
// directory.
std::string StationDirectoryProblem(const std::string& dir);

// Takes the station directory dir ("" for the working directory) for this
// process: an exclusive flock on the directory itself, held until the process
// ends (however it ends).
StationLock TakeStationDirectory(const std::string& dir = {});

}  // namespace zor
