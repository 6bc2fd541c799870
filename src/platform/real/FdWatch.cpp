#include "platform/real/FdWatch.h"

#include <QCoreApplication>
#include <QObject>
#include <QSocketNotifier>

namespace zor {

FdWatch::FdWatch(int fd, std::function<void()> onReady) {
    if (QCoreApplication::instance() == nullptr) return;
    notifier_ = std::make_unique<QSocketNotifier>(fd, QSocketNotifier::Read);
    QObject::connect(notifier_.get(), &QSocketNotifier::activated, [ready = std::move(onReady)] { ready(); });
}

FdWatch::~FdWatch() = default;

void FdWatch::SetEnabled(bool enabled) {
    if (notifier_) notifier_->setEnabled(enabled);
}

}  // namespace zor
