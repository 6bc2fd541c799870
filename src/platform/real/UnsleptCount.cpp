#include "platform/real/UnsleptCount.h"

#include <sys/resource.h>

#include "platform/os/Sys.h"

namespace zor {

int UnsleptCount::Look() {
    rusage usage{};
    if (sys::Current().GetRusage(RUSAGE_THREAD, &usage) == 0) {
        if (usage.ru_nvcsw != sleeps_) count_ = 0;
        sleeps_ = usage.ru_nvcsw;
    }
    return count_;
}

}  // namespace zor
