// Work done on the calling thread since it last slept. At real-time priority
// the kernel ends a thread that runs its RLIMIT_RTTIME without blocking, and
// only a sleep resets that count: finding a socket empty now and then does
// not, when the next poll finds it readable again. An intake that bounds its
// work by this count, and stops watching for a while when it is reached,
// lets the thread sleep however the input comes.
#pragma once

namespace zor {

class UnsleptCount {
public:
    // Starts again from 0 if the thread has slept since the last look (a
    // kernel that cannot tell counts on). Returns the count so far.
    int Look();
    void Add(int n) { count_ += n; }
    int Count() const { return count_; }
    // After a pause begun: the thread is about to sleep.
    void Reset() { count_ = 0; }

private:
    int count_ = 0;
    long sleeps_ = -1;  // the thread's voluntary context switches at the last look
};

}  // namespace zor
