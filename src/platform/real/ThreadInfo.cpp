#include "platform/real/ThreadInfo.h"

#include <sys/prctl.h>
#include <unistd.h>

namespace zor {

void NameCurrentThread(const char* name) { prctl(PR_SET_NAME, name, 0, 0, 0); }

int CurrentThreadId() { return static_cast<int>(gettid()); }

}  // namespace zor
