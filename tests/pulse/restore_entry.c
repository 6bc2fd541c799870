/* The keyer's entry in the sound server's stream-restore database, read or
 * written from outside the keyer, for the end-to-end tests:
 *
 *   zor-restore-entry get              prints "LEFT RIGHT" (raw volumes,
 *                                      65536 = 100 %), or "none"
 *   zor-restore-entry set LEFT RIGHT   writes it (stereo), and returns once
 *                                      a read shows it (PipeWire answers a
 *                                      write before its database has it)
 *
 * Exit status 0 on success, 1 on any failure (said on standard error). */
#include <pulse/ext-stream-restore.h>
#include <pulse/pulseaudio.h>

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

static const char kEntry[] = "sink-input-by-application-id:quorin-zor";

struct State {
    pa_mainloop* loop;
    int found;
    pa_cvolume volume;
    pa_channel_map map;
    int done;
};

static void OnState(pa_context* c, void* data) {
    struct State* state = data;
    pa_context_state_t s = pa_context_get_state(c);
    if (s == PA_CONTEXT_READY || s == PA_CONTEXT_FAILED || s == PA_CONTEXT_TERMINATED) state->done = 1;
}

static void OnRead(pa_context* c, const pa_ext_stream_restore_info* info, int eol, void* data) {
    struct State* state = data;
    (void)c;
    if (eol != 0) {
        state->done = eol > 0 ? 1 : -1;
        return;
    }
    if (info && info->name && strcmp(info->name, kEntry) == 0 && info->volume.channels > 0) {
        state->found = 1;
        state->volume = info->volume;
        state->map = info->channel_map;
    }
}

static void OnWritten(pa_context* c, int success, void* data) {
    struct State* state = data;
    (void)c;
    state->done = success ? 1 : -1;
}

static int Run(struct State* state, pa_operation* operation) {
    state->done = 0;
    if (!operation) return -1;
    while (!state->done)
        if (pa_mainloop_iterate(state->loop, 1, NULL) < 0) break;
    pa_operation_unref(operation);
    return state->done;
}

/* The channel at a position, or the first one when the entry lacks it. */
static pa_volume_t At(const struct State* state, pa_channel_position_t position) {
    for (unsigned i = 0; i < state->volume.channels && i < state->map.channels; ++i)
        if (state->map.map[i] == position) return state->volume.values[i];
    return state->volume.values[0];
}

static int Near(pa_volume_t a, pa_volume_t b) { return (a > b ? a - b : b - a) <= 8; }

static int Read(pa_context* context, struct State* state) {
    state->found = 0;
    return Run(state, pa_ext_stream_restore_read(context, OnRead, state));
}

int main(int argc, char** argv) {
    const int set = argc == 4 && strcmp(argv[1], "set") == 0;
    if (!set && !(argc == 2 && strcmp(argv[1], "get") == 0)) {
        fprintf(stderr, "usage: %s get | set LEFT RIGHT\n", argv[0]);
        return 1;
    }
    struct State state;
    memset(&state, 0, sizeof state);
    state.loop = pa_mainloop_new();
    pa_context* context = pa_context_new(pa_mainloop_get_api(state.loop), "zor-restore-entry");
    pa_context_set_state_callback(context, OnState, &state);
    if (pa_context_connect(context, NULL, PA_CONTEXT_NOAUTOSPAWN, NULL) < 0) {
        fprintf(stderr, "zor-restore-entry: %s\n", pa_strerror(pa_context_errno(context)));
        return 1;
    }
    while (!state.done)
        if (pa_mainloop_iterate(state.loop, 1, NULL) < 0) break;
    if (pa_context_get_state(context) != PA_CONTEXT_READY) {
        fprintf(stderr, "zor-restore-entry: %s\n", pa_strerror(pa_context_errno(context)));
        return 1;
    }
    int status = 0;
    if (set) {
        pa_ext_stream_restore_info info;
        memset(&info, 0, sizeof info);
        info.name = kEntry;
        pa_channel_map_init_stereo(&info.channel_map);
        info.volume.channels = 2;
        info.volume.values[0] = (pa_volume_t)strtoul(argv[2], NULL, 0);
        info.volume.values[1] = (pa_volume_t)strtoul(argv[3], NULL, 0);
        if (Run(&state, pa_ext_stream_restore_write(context, PA_UPDATE_REPLACE, &info, 1, 1, OnWritten, &state)) != 1) {
            fprintf(stderr, "zor-restore-entry: the write failed: %s\n", pa_strerror(pa_context_errno(context)));
            status = 1;
        }
        int shown = 0;
        for (int i = 0; status == 0 && i < 2000 && !shown; ++i) {
            if (Read(context, &state) != 1) break;
            /* PipeWire keeps six decimals of the linear factor: a step or two off. */
            shown = state.found && Near(At(&state, PA_CHANNEL_POSITION_FRONT_LEFT), info.volume.values[0]) &&
                    Near(At(&state, PA_CHANNEL_POSITION_FRONT_RIGHT), info.volume.values[1]);
            if (!shown) pa_msleep(1);
        }
        if (status == 0 && !shown) {
            fprintf(stderr, "zor-restore-entry: the entry written never showed\n");
            status = 1;
        }
    } else if (Read(context, &state) != 1) {
        fprintf(stderr, "zor-restore-entry: cannot read the database: %s\n", pa_strerror(pa_context_errno(context)));
        status = 1;
    } else if (!state.found) {
        printf("none\n");
    } else {
        printf("%u %u\n", At(&state, PA_CHANNEL_POSITION_FRONT_LEFT), At(&state, PA_CHANNEL_POSITION_FRONT_RIGHT));
    }
    pa_context_disconnect(context);
    pa_context_unref(context);
    pa_mainloop_free(state.loop);
    return status;
}
