// The microphone node over libpipewire-0.3 (built where it is found).
#include "audio_out/PipeWireMicBackend.h"

#include <pipewire/pipewire.h>
#include <spa/param/audio/format-utils.h>
#include <spa/pod/builder.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

namespace qv {

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

// call_once makes the library's initialisation happen once even when two threads open sessions at
// the same time.
void init_pipewire_once() {
    static std::once_flag once;
    std::call_once(once, [] { pw_init(nullptr, nullptr); });
}

// A connection to the daemon with its own loop thread; shared by the session
// and the streams it opened, so it lives until the last of them goes.
struct Connection {
    pw_thread_loop* loop = nullptr;
    pw_context* context = nullptr;
    pw_core* core = nullptr;

    // The order matters. The core is disconnected under the loop lock because the loop thread may
    // be running; the lock is released before the stop, which joins that thread and would deadlock
    // otherwise. The context goes next and the loop it was built on last. Null checks let this
    // also clean up after a connect() that failed halfway.
    ~Connection() {
        if (loop) {
            pw_thread_loop_lock(loop);
            if (core) pw_core_disconnect(core);
            pw_thread_loop_unlock(loop);
            pw_thread_loop_stop(loop);
        }
        if (context) pw_context_destroy(context);
        if (loop) pw_thread_loop_destroy(loop);
    }
};

// Empty with the reason when no daemon answers.
std::shared_ptr<Connection> connect(std::string& error) {
    init_pipewire_once();
    auto c = std::make_shared<Connection>();
    c->loop = pw_thread_loop_new("quillmarsh-mic", nullptr);
    if (c->loop) c->context = pw_context_new(pw_thread_loop_get_loop(c->loop), nullptr, 0);
    if (!c->loop || !c->context || pw_thread_loop_start(c->loop) < 0) {
        error = "PipeWire could not start its loop";
        return nullptr;
    }
    // The loop thread already runs, so calls on its objects need its lock from here on.
    pw_thread_loop_lock(c->loop);
    c->core = pw_context_connect(c->context, nullptr, 0);
    pw_thread_loop_unlock(c->loop);
    if (c->core == nullptr) {
        error = "no PipeWire daemon answers";
        return nullptr;
    }
    return c;
}

// Offers written PCM as a microphone source. write() on the caller's thread fills a ring, and the
// PipeWire loop thread empties it in _on_process(). While the node is not streaming, or the graph
// has stalled, samples are dropped at playing speed instead, so the writer keeps its pace whether
// or not somebody records.
class MicStream final : public AudioOutputStream {
public:
    // The ring holds at least one frame and a whole number of frames. `_ring` is sized from
    // `_capacity`, which uses `_frame_bytes`, so these members must stay declared in that order.
    MicStream(std::shared_ptr<Connection> connection, int rate, int channels)
        : _connection(std::move(connection)),
          _rate(rate),
          _channels(channels),
          _frame_bytes(2 * channels),
          _capacity(static_cast<std::size_t>(std::max(1, rate * MIC_QUEUE_MS / 1000)) * _frame_bytes),
          _ring(_capacity) {}

    ~MicStream() override {
        // The lock keeps callbacks out during teardown. The listener is removed first, so
        // destroying the stream cannot call back into this object; a non-null `_stream` means that
        // the listener was added.
        pw_thread_loop_lock(_connection->loop);
        if (_stream) {
            spa_hook_remove(&_listener);
            pw_stream_destroy(_stream);
        }
        pw_thread_loop_unlock(_connection->loop);
    }

    bool connect(const PipeWireMicOptions& options, std::string& error) {
        pw_thread_loop_lock(_connection->loop);
        const bool ok = _connect(options, error);
        pw_thread_loop_unlock(_connection->loop);
        return ok;
    }

    // Blocks until the samples are queued or dropped, and reports success in both cases, so a
    // missing recorder does not end the player. With 4096 bytes to write and 3000 free, 3000 go in
    // at once and the other 1096 as the graph makes room.
    AudioWriteResult write(std::span<const std::uint8_t> pcm, unsigned long frames) override {
        const std::size_t bytes = std::min(pcm.size(), static_cast<std::size_t>(frames) * _frame_bytes);
        std::unique_lock lk(_m);
        // Reading clears it, so one gap in the graph's supply is reported by one write.
        bool underflow = std::exchange(_underflow, false);
        std::size_t done = 0;
        while (done < bytes) {
            // After a stall the 200 ms wait is not repeated on later writes; _on_process() clears
            // the flag once the graph takes samples again.
            if (!_streaming.load() || _stalled) break;
            // Room for what is left, or whatever part fits once the graph took some.
            if (!_room.wait_for(lk, 200ms, [&] { return _fill < _capacity || !_streaming.load(); })) {
                // The graph stopped taking samples without saying so (the
                // daemon held up by a busy machine, say): until it takes
                // some again, what comes is dropped at the rate it plays.
                _stalled = true;
                break;
            }
            // The wait also ends when streaming stops; samples pushed then would sit in a ring
            // that nobody empties.
            if (!_streaming.load()) break;
            const std::size_t n = std::min(bytes - done, _capacity - _fill);
            _push(pcm.data() + done, n);
            done += n;
        }
        // Unlocked before the sleep below, or the loop thread would hang on `_m` for that long.
        lk.unlock();
        if (done < bytes) _pace_by_clock(static_cast<unsigned long>((bytes - done) / _frame_bytes));
        return {true, {}, underflow};
    }

    std::optional<long> write_available() override {
        std::lock_guard lk(_m);
        // While samples are being dropped the whole ring counts as free, so a caller that watches
        // the fill level sees an empty device and keeps writing.
        if (!_streaming.load() || _stalled) return static_cast<long>(_capacity / _frame_bytes);
        return static_cast<long>((_capacity - _fill) / _frame_bytes);
    }

    // Half the queue's length: dividing milliseconds by 2000 gives seconds and halves them.
    double output_latency_s() const override { return static_cast<double>(MIC_QUEUE_MS) / 2000.0; }

private:
    // Called with the loop lock held. On failure `_stream` may already exist; the destructor then
    // destroys it.
    bool _connect(const PipeWireMicOptions& options, std::string& error) {
        pw_properties* props =
            pw_properties_new(PW_KEY_MEDIA_CLASS, "Audio/Source", PW_KEY_MEDIA_TYPE, "Audio",
                              PW_KEY_MEDIA_CATEGORY, "Playback", PW_KEY_NODE_NAME, options.node_name.c_str(),
                              PW_KEY_NODE_DESCRIPTION, options.description.c_str(), nullptr);
        // Asks for cycles of about 20 ms: 48000 Hz gives 960/48000. The floor of 64 frames takes
        // effect below 3200 Hz.
        pw_properties_setf(props, PW_KEY_NODE_LATENCY, "%d/%d", std::max(64, _rate / 50), _rate);
        // The stream takes over `props`, so they are not freed here, not even on failure.
        _stream = pw_stream_new(_connection->core, options.description.c_str(), props);
        if (_stream == nullptr) {
            error = "pw_stream_new failed";
            return false;
        }
        // Static because the stream keeps a pointer to this table rather than a copy; the object
        // itself arrives as `self`.
        static const pw_stream_events events = [] {
            pw_stream_events e{};
            e.version = PW_VERSION_STREAM_EVENTS;
            e.state_changed = [](void* self, pw_stream_state, pw_stream_state state, const char*) {
                auto* s = static_cast<MicStream*>(self);
                {
                    std::lock_guard lk(s->_m);
                    // Changed under `_m` although it is atomic: otherwise a writer could test it,
                    // miss the notification and sleep on until its time-out.
                    s->_streaming = state == PW_STREAM_STATE_STREAMING;
                    // Samples left over when streaming stops are discarded, so the next recording
                    // does not begin with old sound. `_head` can stay where it is, since the write
                    // position is computed from it.
                    if (!s->_streaming) s->_fill = 0;
                }
                s->_room.notify_all();
            };
            e.process = [](void* self) { static_cast<MicStream*>(self)->_on_process(); };
            return e;
        }();
        // Added before the connect below, so the first state change is not missed.
        pw_stream_add_listener(_stream, &_listener, &events, this);
        // Backs the format description in `params`, so it must stay in scope until
        // pw_stream_connect() returns.
        std::uint8_t buffer[1024];
        spa_pod_builder b = SPA_POD_BUILDER_INIT(buffer, sizeof buffer);
        spa_audio_info_raw info{};
        info.format = SPA_AUDIO_FORMAT_S16_LE;
        info.rate = static_cast<uint32_t>(_rate);
        info.channels = static_cast<uint32_t>(std::clamp(_channels, 1, 8));
        if (_channels == 1) {
            info.position[0] = SPA_AUDIO_CHANNEL_MONO;
        } else if (_channels == 2) {
            info.position[0] = SPA_AUDIO_CHANNEL_FL;
            info.position[1] = SPA_AUDIO_CHANNEL_FR;
        } else {
            // Three or more channels have no known speaker layout here, so they are declared
            // without positions.
            info.flags = SPA_AUDIO_FLAG_UNPOSITIONED;
        }
        const spa_pod* params[1] = {spa_format_audio_raw_build(&b, SPA_PARAM_EnumFormat, &info)};
        // The direction is output because the node supplies samples. MAP_BUFFERS has the buffers
        // mapped into memory, which _on_process() needs in order to write through `d.data`.
        const int r = pw_stream_connect(
            _stream, PW_DIRECTION_OUTPUT, PW_ID_ANY,
            static_cast<pw_stream_flags>(PW_STREAM_FLAG_AUTOCONNECT | PW_STREAM_FLAG_MAP_BUFFERS), params, 1);
        if (r < 0) {
            error = "pw_stream_connect failed";
            return false;
        }
        return true;
    }

    // Loop thread: one cycle's samples from the queue, silence for any rest.
    void _on_process() {
        pw_buffer* pb = pw_stream_dequeue_buffer(_stream);
        if (pb == nullptr) return;
        spa_data& d = pb->buffer->datas[0];
        if (d.data == nullptr) {
            // A dequeued buffer has to be handed back even when unused, or the stream would run
            // out of buffers.
            pw_stream_queue_buffer(_stream, pb);
            return;
        }
        // Whole frames that fit, cut to what the graph asks for if it says so: 8192 bytes of
        // stereo hold 2048 frames, and a request for 1024 makes `want` 4096 bytes.
        std::size_t frames = d.maxsize / _frame_bytes;
        if (pb->requested > 0) frames = std::min<std::size_t>(frames, pb->requested);
        const std::size_t want = frames * _frame_bytes;
        auto* out = static_cast<std::uint8_t*>(d.data);
        std::size_t got = 0;
        {
            std::lock_guard lk(_m);
            got = _pop(out, want);
            if (got < want) _underflow = true;
            _stalled = false;  // the graph takes samples again
        }
        _room.notify_all();
        // The rest is cleared because the size set below covers the full cycle, and the buffer may
        // still hold earlier data.
        std::memset(out + got, 0, want - got);
        d.chunk->offset = 0;
        d.chunk->stride = _frame_bytes;
        d.chunk->size = static_cast<uint32_t>(want);
        pw_stream_queue_buffer(_stream, pb);
    }

    // Under _m.
    void _push(const std::uint8_t* p, std::size_t n) {
        // The caller has checked that n fits. The copy splits where the ring ends: with capacity
        // 100, `_head` 80 and `_fill` 12, pushing 28 bytes puts 8 at position 92 and 20 at
        // position 0, leaving `_fill` at 40.
        for (std::size_t i = 0; i < n;) {
            const std::size_t at = (_head + _fill) % _capacity;
            const std::size_t run = std::min(n - i, _capacity - at);
            std::memcpy(_ring.data() + at, p + i, run);
            i += run;
            _fill += run;
        }
    }
    // Takes at most what is queued and returns that amount. Continuing the numbers above, a
    // request for 60 copies 20 bytes from position 80 and 20 from position 0, then returns 40.
    std::size_t _pop(std::uint8_t* out, std::size_t want) {
        std::size_t got = 0;
        while (got < want && _fill > 0) {
            const std::size_t run = std::min({want - got, _fill, _capacity - _head});
            std::memcpy(out + got, _ring.data() + _head, run);
            _head = (_head + run) % _capacity;
            _fill -= run;
            got += run;
        }
        return got;
    }

    // Nobody records: the samples are dropped at the rate they would play.
    void _pace_by_clock(unsigned long frames) {
        const auto now = Clock::now();
        // On first use, or after more than 100 ms without dropping, the schedule restarts from
        // now; otherwise the missed time would be made up in a burst. A smaller lag is kept, so
        // late wake-ups even out.
        if (_clock_next < now - 100ms) _clock_next = now;
        // 480 frames at 48000 Hz move the deadline by 10 ms.
        _clock_next += std::chrono::duration_cast<Clock::duration>(
            std::chrono::duration<double>(static_cast<double>(frames) / _rate));
        std::this_thread::sleep_until(_clock_next);
    }

    const std::shared_ptr<Connection> _connection;
    const int _rate;
    const int _channels;
    const std::size_t _frame_bytes;
    const std::size_t _capacity;  // bytes
    pw_stream* _stream = nullptr;
    spa_hook _listener{};

    std::mutex _m;                  // guards the ring, _underflow and _stalled
    std::condition_variable _room;  // the graph took samples, or the state changed
    std::vector<std::uint8_t> _ring;
    std::size_t _head = 0;
    std::size_t _fill = 0;
    bool _underflow = false;
    bool _stalled = false;  // a write found no room for a while, and the graph has not taken samples since
    std::atomic<bool> _streaming{false};
    Clock::time_point _clock_next{};  // writing thread only
};

// Presents the node as a device list with one entry, index 0, named by the description. The node
// itself appears in PipeWire when open_output() connects a stream, so listing devices does not
// create one.
class MicSession final : public AudioSession {
public:
    MicSession(std::shared_ptr<Connection> connection, PipeWireMicOptions options)
        : _connection(std::move(connection)), _options(std::move(options)) {}
    std::optional<int> device_count() override { return 1; }
    std::optional<AudioDeviceInfo> device(int index) override {
        if (index != 0) return std::nullopt;
        return AudioDeviceInfo{0, _options.description, 2};
    }
    // A microphone node is no playback default, so none is named.
    std::optional<int> default_output_device() override { return std::nullopt; }
    // The requested buffer size is ignored; the node's latency property takes its place.
    AudioStreamOpenResult open_output(int device, int sample_rate, int channels, unsigned long) override {
        if (device != 0) return {nullptr, "no such device"};
        // The upper limit matches the clamp in _connect(), so the declared channel count equals
        // the one `_frame_bytes` was computed from.
        if (sample_rate <= 0 || channels <= 0 || channels > 8) return {nullptr, "unsupported format"};
        auto stream = std::make_unique<MicStream>(_connection, sample_rate, channels);
        std::string error;
        if (!stream->connect(_options, error)) return {nullptr, error};
        return {std::move(stream), {}};
    }

private:
    std::shared_ptr<Connection> _connection;
    PipeWireMicOptions _options;
};

class PipeWireMicBackend final : public AudioBackend {
public:
    explicit PipeWireMicBackend(PipeWireMicOptions options) : _options(std::move(options)) {}
    std::string library_name() const override { return PIPEWIRE_LIBRARY_NAME; }
    // A new connection is made per session, so a daemon that was absent earlier can be found on
    // the next try.
    AudioSessionOpenResult open_session() override {
        std::string error;
        std::shared_ptr<Connection> c = connect(error);
        if (!c) return {nullptr, error};
        return {std::make_unique<MicSession>(std::move(c), _options), {}};
    }

private:
    PipeWireMicOptions _options;
};

}  // namespace

// Contacts no daemon yet; that happens in open_session().
std::shared_ptr<AudioBackend> make_pipewire_mic_backend(PipeWireMicOptions options) {
    return std::make_shared<PipeWireMicBackend>(std::move(options));
}

}  // namespace qv
