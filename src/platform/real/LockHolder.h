// Who holds a file: the process named by the kernel's list of locks, so a
// keyer refused a port or a station directory can name the one running.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <string>

namespace zor {

// The PID holding a flock on the file of status (its st_dev and st_ino), from
// /proc/locks; 0 when none is listed or the list cannot be read.
pid_t FlockHolder(const struct stat& status);

// "another keyer (PID 1234)", or "another keyer" when the PID cannot be had.
std::string HolderText(pid_t holder);

}  // namespace zor
