// The keyer's own playback volume on the sound server: the per-application
// volume the desktop's mixer shows for it, never a device's.
//
// Between messages it is the server's stream-restore entry for the keyer
// (read and written with the ext-stream-restore API); while a message plays,
// also the volume of its stream (the sink-input). A server without
// stream-restore keeps it here only, and each new stream is given it.
//
// Get, Set, WaitKnown and Flush are for the keyer thread and never wait on
// the server (WaitKnown and Flush wait, boundedly, on purpose). The rest
// runs on libpulse's thread.
#pragma once

#include <pulse/ext-stream-restore.h>
#include <pulse/pulseaudio.h>

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <optional>
#include <string>

namespace zor {

// The entry's name in the database: the key stream-restore makes from a
// stream's application.id, which the keyer's streams carry.
inline constexpr char kPulseRestoreEntry[] = "sink-input-by-application-id:quorin-zor";

class PulseAppVolume {
public:
    // --- Keyer thread. ---
    // The volume as last read or set; 0xFFFFFFFF (full, what a new stream
    // gets) before the first reading.
    uint32_t Get();
    // Shows the volume in Get at once; true when libpulse's thread must be
    // woken to send it. Does nothing before the first reading, and nothing
    // for good once Get has answered without one: the volume saved at
    // start-up was then made up, and putting it back at exit must not set
    // a level nobody chose.
    bool Set(uint32_t volume);
    // Waits up to timeoutMs for the first reading; gives up at once when the
    // first attempt to reach the server failed. True once there is one.
    bool WaitKnown(int timeoutMs);
    // Waits up to timeoutMs for the changes set so far to reach the server.
    void Flush(int timeoutMs);

    // --- libpulse's thread. ---
    void Connected(pa_context* context);
    void Lost();
    // Sends a volume Set asked for.
    void SendPending();
    // A volume Set asked for is still to be sent (the server is away).
    bool Unsent();
    void Event(pa_subscription_event_type_t type, uint32_t index);
    // The keyer's stream has become the sink-input index, with that map; and
    // it has gone.
    void StreamStarted(uint32_t index, const pa_channel_map& map);
    void StreamEnded();
    // The volume a new stream of that channel map is to start with.
    pa_cvolume ForNewStream(const pa_channel_map& map);

private:
    struct Wish {
        uint64_t sequence;
        uint32_t volume;
    };
    // One request to the server; a Set may make two (entry and stream).
    struct Sent {
        Wish wish;
        bool lastOfWish;
        bool entryWritten;  // the wish went to the database: read it back before it counts
    };
    struct Entry {
        pa_channel_map map{};
        pa_cvolume volume{};
        std::optional<std::string> device;
        int mute = 0;
    };

    void Known();
    void Reading(uint32_t pair);
    void Complete(uint64_t sequence);
    bool Settled();
    void ReadEntry();
    void ReadStream();
    static void OnTest(pa_context*, uint32_t version, void* self);
    static void OnRestoreEvent(pa_context*, void* self);
    static void OnEntry(pa_context*, const pa_ext_stream_restore_info* info, int eol, void* self);
    static void OnStreamInfo(pa_context*, const pa_sink_input_info* info, int eol, void* self);
    static void OnWritten(pa_context*, int success, void* self);

    // Shared between the two threads, under mutex_.
    std::mutex mutex_;
    std::condition_variable changed_;
    bool known_ = false;     // a reading has been made
    bool blind_ = false;     // Get has answered before one
    bool noServer_ = false;  // the first attempt to reach the server failed
    uint32_t volume_ = 0xFFFFFFFF;
    uint32_t createdWith_ = 0;  // the volume the stream playing now was made with
    uint64_t requested_ = 0;  // Sets so far
    uint64_t completed_ = 0;  // the last of them the server has answered
    std::optional<Wish> wish_;  // a Set not yet sent

    // libpulse's thread only.
    pa_context* context_ = nullptr;
    bool tested_ = false;   // whether stream-restore is there has been asked
    bool restore_ = false;  // the server keeps a stream-restore database
    std::optional<Entry> entry_;
    std::optional<Entry> reading_;  // the entry found by the read under way
    bool entryRead_ = false, entryAgain_ = false;
    uint32_t stream_ = PA_INVALID_INDEX;
    pa_channel_map streamMap_{};
    bool streamRead_ = false, streamAgain_ = false;
    std::deque<Sent> inFlight_;
    // A Set the server has answered, read back until the database shows it:
    // PipeWire answers a write before its database has it, and a client that
    // leaves at once (the keyer at exit) would lose it.
    std::optional<Wish> confirming_;
    int confirmReads_ = 0;
};

}  // namespace zor
