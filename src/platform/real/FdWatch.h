// A descriptor watched for reading by the Qt event loop of the thread that
// makes the watch: onReady runs there whenever the descriptor is readable
// (and the watch enabled). Without a Qt application nothing is watched.
#pragma once

#include <functional>
#include <memory>

class QSocketNotifier;

namespace zor {

class FdWatch {
public:
    FdWatch(int fd, std::function<void()> onReady);
    ~FdWatch();
    FdWatch(const FdWatch&) = delete;
    FdWatch& operator=(const FdWatch&) = delete;

    void SetEnabled(bool enabled);

private:
    std::unique_ptr<QSocketNotifier> notifier_;
};

}  // namespace zor
