// Input that goes before a key edge not yet made. A precise tick waits on the
// processor for its due time; a datagram or a termination signal that arrives
// meanwhile came before the edge, and an abort among them must win over the
// key-down it preceded. The intakes that can abort name their descriptor and
// the handler their event loop's notifier calls; the precise wait looks here.
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

namespace zor {

class ArrivedInput {
public:
    using Take = std::function<void()>;

    // take is called (between handlers, as the notifier would) when fd is
    // readable. One handler per descriptor; watching it again replaces it.
    void Watch(int fd, Take take);
    void Forget(int fd);

    // Whether a watched descriptor is readable now. Never waits.
    bool Arrived() const;
    // Calls the handler of each watched descriptor readable now, once, in
    // the order they were watched; a handler may watch or forget any of
    // them. Whether any was called.
    bool TakeArrived();

private:
    struct Source {
        int fd;
        uint64_t id;
        Take take;
    };
    std::vector<Source> sources_;
    uint64_t nextId_ = 1;
};

}  // namespace zor
