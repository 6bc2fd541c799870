#include "platform/real/VoiceFinder.h"

#include <QMetaObject>
#include <QObject>
#include <optional>
#include <utility>

#include "platform/real/ThreadInfo.h"
#include "platform/shared/CaseMatch.h"

namespace zor {

namespace {

struct Job {
    std::string path;
    std::function<void(const std::string&)> found;
};

}  // namespace

// What the keyer thread and the look-up thread share; the look-up thread
// holds it too, so it outlives the finder while a look-up ends.
struct VoiceFinder::Shared {
    std::mutex mutex;
    std::condition_variable changed;
    std::optional<Job> next;
    QObject* context = nullptr;  // null: the finder is gone, answer nobody
    RealFiles files;             // the look-up thread's own: it outlives the finder
};

VoiceFinder::VoiceFinder(std::string dir)
    : files_(dir), context_(std::make_unique<QObject>()), shared_(std::make_shared<Shared>()) {
    shared_->context = context_.get();
    shared_->files = RealFiles(std::move(dir));
    std::thread([shared = shared_] {
        NameCurrentThread("zor-voice-path");
        std::unique_lock<std::mutex> lock(shared->mutex);
        while (true) {
            shared->changed.wait(lock, [&] { return shared->next.has_value() || shared->context == nullptr; });
            if (shared->context == nullptr) return;
            Job job = std::move(*shared->next);
            shared->next.reset();
            lock.unlock();
            std::string found = ResolveVoicePath(shared->files, job.path);
            lock.lock();
            if (shared->context == nullptr) return;
            QMetaObject::invokeMethod(
                shared->context, [found = std::move(found), done = std::move(job.found)] { done(found); },
                Qt::QueuedConnection);
        }
    }).detach();
}

VoiceFinder::~VoiceFinder() {
    {
        std::lock_guard<std::mutex> lock(shared_->mutex);
        shared_->context = nullptr;
        shared_->next.reset();
    }
    shared_->changed.notify_all();
}

void VoiceFinder::FindVoiceFile(const std::string& path, std::function<void(const std::string&)> found) {
    {
        std::lock_guard<std::mutex> lock(shared_->mutex);
        shared_->next = Job{path, std::move(found)};
    }
    shared_->changed.notify_all();
}

}  // namespace zor
