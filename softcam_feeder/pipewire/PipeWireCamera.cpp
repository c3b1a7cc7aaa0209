// The camera node over libpipewire-0.3 (built where it is found).
#include <pipewire/pipewire.h>
#include <spa/param/video/format-utils.h>
#include <spa/pod/builder.h>
#include <spa/utils/result.h>
#include <time.h>

extern "C" {
#include <libavutil/pixfmt.h>
#include <libswscale/swscale.h>
}

#include <algorithm>
#include <atomic>
#include <cstring>
#include <mutex>
#include <vector>

#include "softcam_feeder/PipeWireCamera.h"
#include "softcam_feeder/SoftcamFrames.h"

namespace qv {

namespace {

// One pixel layout under its PipeWire name and its FFmpeg name.
struct Format {
    spa_video_format spa;
    AVPixelFormat av;
};
// _connect offers these formats in this order, and _convert finds the swscale format here. An
// added format also needs a case in layout_of, or _on_param_changed treats it as no format.
constexpr Format FORMATS[] = {
    {SPA_VIDEO_FORMAT_BGRx, AV_PIX_FMT_BGR0},
    {SPA_VIDEO_FORMAT_YUY2, AV_PIX_FMT_YUYV422},
    {SPA_VIDEO_FORMAT_I420, AV_PIX_FMT_YUV420P},
};

// Bytes of one picture and of its first plane's row, planes one after the
// other in a single block.
struct Layout {
    int size = 0;
    int stride = 0;
};
// A size of 0 marks a format that has no layout here. For 1280x720, BGRx takes 3686400 bytes with
// a stride of 5120, YUY2 takes 1843200 with 2560, and I420 takes 921600 + 2 * 230400 = 1382400
// with 1280.
Layout layout_of(spa_video_format f, int w, int h) {
    switch (f) {
        case SPA_VIDEO_FORMAT_BGRx:
            return {w * h * 4, w * 4};
        case SPA_VIDEO_FORMAT_YUY2:
            return {w * h * 2, w * 2};
        case SPA_VIDEO_FORMAT_I420:
            return {w * h + 2 * ((w / 2) * (h / 2)), w};
        default:
            return {};
    }
}

// Changes to the wall clock do not make this clock jump, so the time stamps made from it keep
// their order.
std::int64_t monotonic_ns() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return std::int64_t(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}

struct SwsDeleter {
    void operator()(SwsContext* c) const { sws_freeContext(c); }
};

// However many cameras are opened, and from whichever threads, pw_init runs once here; a second
// caller waits until the first has finished.
void init_pipewire_once() {
    static std::once_flag once;
    std::call_once(once, [] { pw_init(nullptr, nullptr); });
}

// The sending thread converts a picture into _scratch and swaps it into _pending under the loop's
// lock; the loop thread runs the stream's callbacks under that same lock. Where both locks are
// needed, _call_lock is taken first and the loop's lock second, in send_bgr and in close() alike.
// Taking them the other way round could deadlock.
class PipeWireCamera final : public CameraSink {
public:
    PipeWireCamera(int width, int height, double fps) : _width(width), _height(height), _fps(fps) {}
    ~PipeWireCamera() override { close(); }

    // On the opening thread; false with the reason in `error`.
    bool start(const PipeWireCameraOptions& options, std::string& error) {
        init_pipewire_once();
        _loop = pw_thread_loop_new("quillmarsh-camera", nullptr);
        if (_loop == nullptr) {
            error = "pw_thread_loop_new failed";
            return false;
        }
        // From here on a failure undoes nothing in place. The members set so far stay as they are,
        // and close() releases those that are not null.
        _context = pw_context_new(pw_thread_loop_get_loop(_loop), nullptr, 0);
        if (_context == nullptr) {
            error = "pw_context_new failed";
            return false;
        }
        if (pw_thread_loop_start(_loop) < 0) {
            error = "pw_thread_loop_start failed";
            return false;
        }
        // The loop thread is already running, so the core and the stream have to be made under its
        // lock.
        pw_thread_loop_lock(_loop);
        bool ok = _connect(options, error);
        pw_thread_loop_unlock(_loop);
        return ok;
    }

    SoftcamSendResult send_bgr(const BgrFramePtr& frame) override {
        BgrFramePtr out;
        try {
            out = letterbox_bgr(frame, _width, _height);
        } catch (const std::exception& e) {
            return {false, e.what()};
        }
        // Read once, so that the conversion and the check under the lock speak of the same format
        // even if the loop thread changes it in between.
        const spa_video_format fmt = _format.load();
        if (fmt == SPA_VIDEO_FORMAT_UNKNOWN) return {true, {}};  // nobody reads the node yet
        if (!_convert(*out, fmt)) return {false, "swscale failed"};
        std::lock_guard call(_call_lock);
        if (_loop == nullptr || _stream == nullptr) return {false, "camera closed"};
        pw_thread_loop_lock(_loop);
        // If the format changed during the conversion, the bytes in _scratch have the wrong
        // layout. The picture is then dropped, and the call still returns success.
        if (_format.load() == fmt) {
            // The swap hands the picture over without a copy and gives the older block back for
            // the next conversion.
            _pending.swap(_scratch);
            _pending_ready = true;
            _pending_sent_ns = monotonic_ns();
            // The picture goes into a buffer now and the cycle started
            // here carries it to the reader.
            _queue_pending();
            // The stream is its graph's driver, so a cycle starts when it is triggered. If no
            // buffer was free just now, _on_process tries the same picture again in that cycle;
            // otherwise it finds nothing pending.
            pw_stream_trigger_process(_stream);
        }
        pw_thread_loop_unlock(_loop);
        return {true, {}};
    }

    void close() override {
        std::lock_guard call(_call_lock);
        if (_loop == nullptr) return;
        pw_thread_loop_lock(_loop);
        if (_stream) {
            // Unhooked first, so that no event reaches this object while the stream is being
            // destroyed.
            spa_hook_remove(&_stream_listener);
            pw_stream_destroy(_stream);
            _stream = nullptr;
        }
        if (_core) {
            pw_core_disconnect(_core);
            _core = nullptr;
        }
        // The lock must be released before the stop, which waits for the loop thread to end: that
        // thread may itself be waiting for the lock.
        pw_thread_loop_unlock(_loop);
        pw_thread_loop_stop(_loop);
        // The context was made on this loop, so it goes after the thread has stopped and before
        // the loop is destroyed.
        if (_context) pw_context_destroy(_context);
        _context = nullptr;
        pw_thread_loop_destroy(_loop);
        // A null loop marks the camera as closed, for a later send_bgr as well as for another
        // close(), such as the destructor's.
        _loop = nullptr;
    }

    int width() const override { return _width; }
    int height() const override { return _height; }
    bool sends_on_arrival() const override { return true; }
    std::string ready_text() const override { return PIPEWIRE_CAMERA_READY; }

private:
    // Called with the loop's lock held. Success means that the connection was requested; the
    // format arrives later through _on_param_changed, and until then send_bgr drops its pictures
    // and reports success.
    bool _connect(const PipeWireCameraOptions& options, std::string& error) {
        _core = pw_context_connect(_context, nullptr, 0);
        if (_core == nullptr) {
            error = PIPEWIRE_NO_DAEMON;
            return false;
        }
        pw_properties* props = pw_properties_new(
            PW_KEY_MEDIA_CLASS, "Video/Source", PW_KEY_MEDIA_ROLE, "Camera", PW_KEY_MEDIA_TYPE, "Video",
            PW_KEY_MEDIA_CATEGORY, "Capture", PW_KEY_NODE_NAME, options.node_name.c_str(),
            PW_KEY_NODE_DESCRIPTION, options.description.c_str(), nullptr);
        // The stream takes ownership of props, so they are not freed here, not even on failure.
        _stream = pw_stream_new(_core, options.description.c_str(), props);
        if (_stream == nullptr) {
            error = "pw_stream_new failed";
            return false;
        }
        // The listener keeps a pointer to this table, so it has to outlive the call. All cameras
        // share it, and each gets its own object back through self.
        static const pw_stream_events events = [] {
            pw_stream_events e{};
            e.version = PW_VERSION_STREAM_EVENTS;
            e.param_changed = [](void* self, uint32_t id, const spa_pod* param) {
                static_cast<PipeWireCamera*>(self)->_on_param_changed(id, param);
            };
            e.process = [](void* self) { static_cast<PipeWireCamera*>(self)->_on_process(); };
            return e;
        }();
        pw_stream_add_listener(_stream, &_stream_listener, &events, this);

        std::uint8_t buffer[2048];
        // The built params point into buffer, which therefore has to stay in scope until
        // pw_stream_connect has returned.
        spa_pod_builder b = SPA_POD_BUILDER_INIT(buffer, sizeof buffer);
        const spa_pod* params[std::size(FORMATS)];
        // Rounded to a whole rate of at least 1: 29.97 gives 30, and 0.3 gives 1 instead of 0.
        const int fps_num = std::max(1, static_cast<int>(_fps + 0.5));
        for (std::size_t i = 0; i < std::size(FORMATS); ++i) {
            spa_video_info_raw info{};
            info.format = FORMATS[i].spa;
            info.size = SPA_RECTANGLE(static_cast<uint32_t>(_width), static_cast<uint32_t>(_height));
            info.framerate = SPA_FRACTION(static_cast<uint32_t>(fps_num), 1);
            params[i] = spa_format_video_raw_build(&b, SPA_PARAM_EnumFormat, &info);
        }
        // The DRIVER flag is what lets send_bgr start cycles itself. MAP_BUFFERS has the buffers'
        // memory mapped, so that _queue_pending can write through the data pointer.
        const int r = pw_stream_connect(
            _stream, PW_DIRECTION_OUTPUT, PW_ID_ANY,
            static_cast<pw_stream_flags>(PW_STREAM_FLAG_DRIVER | PW_STREAM_FLAG_MAP_BUFFERS), params,
            static_cast<uint32_t>(std::size(FORMATS)));
        if (r < 0) {
            error = std::string("pw_stream_connect failed: ") + spa_strerror(r);
            return false;
        }
        return true;
    }

    // Loop thread, under the loop's lock.
    void _on_param_changed(uint32_t id, const spa_pod* param) {
        if (id != SPA_PARAM_Format) return;
        // A null param means that the format was withdrawn; send_bgr then stops converting until a
        // new one is set.
        if (param == nullptr) {
            _format = SPA_VIDEO_FORMAT_UNKNOWN;
            return;
        }
        spa_video_info_raw info{};
        if (spa_format_video_raw_parse(param, &info) < 0) return;
        const Layout l = layout_of(info.format, _width, _height);
        if (l.size == 0) {
            _format = SPA_VIDEO_FORMAT_UNKNOWN;
            return;
        }
        std::uint8_t buffer[1024];
        spa_pod_builder b = SPA_POD_BUILDER_INIT(buffer, sizeof buffer);
        const spa_pod* params[2];
        // Asks for one block per buffer, because layout_of puts all planes one after the other.
        // Four buffers are preferred and two to eight accepted, in plain memory or behind a file
        // descriptor.
        params[0] = static_cast<const spa_pod*>(spa_pod_builder_add_object(
            &b, SPA_TYPE_OBJECT_ParamBuffers, SPA_PARAM_Buffers, SPA_PARAM_BUFFERS_buffers,
            SPA_POD_CHOICE_RANGE_Int(4, 2, 8), SPA_PARAM_BUFFERS_blocks, SPA_POD_Int(1),
            SPA_PARAM_BUFFERS_size, SPA_POD_Int(l.size), SPA_PARAM_BUFFERS_stride, SPA_POD_Int(l.stride),
            SPA_PARAM_BUFFERS_dataType,
            SPA_POD_CHOICE_FLAGS_Int((1 << SPA_DATA_MemPtr) | (1 << SPA_DATA_MemFd))));
        // Asks for room for the header in which _queue_pending writes the time stamp and the
        // sequence number.
        params[1] = static_cast<const spa_pod*>(spa_pod_builder_add_object(
            &b, SPA_TYPE_OBJECT_ParamMeta, SPA_PARAM_Meta, SPA_PARAM_META_type, SPA_POD_Id(SPA_META_Header),
            SPA_PARAM_META_size, SPA_POD_Int(sizeof(spa_meta_header))));
        pw_stream_update_params(_stream, params, 2);
        // A picture still waiting was converted for the former format, so it is discarded before
        // the new one is published.
        _pending_ready = false;
        _format = info.format;
    }

    // Loop thread (the driver's cycle that send_bgr triggered).
    void _on_process() { _queue_pending(); }

    // Loop's lock held: the pending picture into a free buffer, queued.
    void _queue_pending() {
        if (!_pending_ready) return;
        pw_buffer* pb = pw_stream_dequeue_buffer(_stream);
        if (pb == nullptr) return;  // the reader still holds every buffer: this picture is skipped
        spa_buffer* buf = pb->buffer;
        spa_data& d = buf->datas[0];
        const Layout l = layout_of(_format.load(), _width, _height);
        // A dequeued buffer has to be queued again in either case, or the stream would run out of
        // them. When the picture cannot be copied, the buffer goes back with an empty chunk marked
        // as corrupted.
        if (d.data != nullptr && l.size > 0 && d.maxsize >= static_cast<uint32_t>(l.size) &&
            _pending.size() >= static_cast<std::size_t>(l.size)) {
            std::memcpy(d.data, _pending.data(), static_cast<std::size_t>(l.size));
            d.chunk->offset = 0;
            d.chunk->size = static_cast<uint32_t>(l.size);
            d.chunk->stride = l.stride;
            d.chunk->flags = 0;
        } else if (d.chunk) {
            d.chunk->size = 0;
            d.chunk->flags = SPA_CHUNK_FLAG_CORRUPTED;
        }
        // The header is found only if it was negotiated; without it the picture goes out with no
        // time stamp.
        if (auto* h = static_cast<spa_meta_header*>(
                spa_buffer_find_meta_data(buf, SPA_META_Header, sizeof(spa_meta_header)))) {
            h->pts = _pending_sent_ns;
            h->flags = 0;
            h->offset = 0;
            h->seq = _seq++;
            h->dts_offset = 0;
        }
        // Reached only once a buffer was obtained. After the early return above the picture stays
        // pending, until a later call queues it or a newer picture replaces it.
        _pending_ready = false;
        pw_stream_queue_buffer(_stream, pb);
    }

    // Feeder thread: the picture in the negotiated format, into _scratch.
    bool _convert(const BgrFrame& in, spa_video_format fmt) {
        AVPixelFormat av = AV_PIX_FMT_NONE;
        for (const Format& f : FORMATS)
            if (f.spa == fmt) av = f.av;
        if (av == AV_PIX_FMT_NONE) return false;
        // The size never changes, so only a new format calls for a new context. Input and output
        // have the same size, which leaves SWS_POINT nothing to scale. After a failure _sws is
        // null, and the next picture tries again.
        if (!_sws || av != _sws_format) {
            _sws.reset(sws_getContext(_width, _height, AV_PIX_FMT_BGR24, _width, _height, av, SWS_POINT,
                                      nullptr, nullptr, nullptr));
            _sws_format = av;
            if (!_sws) return false;
        }
        const Layout l = layout_of(fmt, _width, _height);
        // Needed for each picture, since the swap in send_bgr may have brought back a block sized
        // for another format.
        _scratch.resize(static_cast<std::size_t>(l.size));
        const std::uint8_t* src[1] = {in.data.data()};
        const int src_stride[1] = {_width * 3};
        std::uint8_t* dst[3] = {_scratch.data(), nullptr, nullptr};
        int dst_stride[3] = {l.stride, 0, 0};
        // For 1280x720 the second plane starts at byte 921600 and the third at 1152000, each with
        // rows of 640 bytes.
        if (fmt == SPA_VIDEO_FORMAT_I420) {
            dst[1] = _scratch.data() + _width * _height;
            dst[2] = dst[1] + (_width / 2) * (_height / 2);
            dst_stride[1] = dst_stride[2] = _width / 2;
        }
        // sws_scale returns the number of rows written, so anything but the full height counts as
        // a failure.
        return sws_scale(_sws.get(), src, src_stride, 0, _height, dst, dst_stride) == _height;
    }

    const int _width;
    const int _height;
    const double _fps;

    // Held across send_bgr's hand-over and close(), so that close never
    // tears the stream down under a send.
    std::mutex _call_lock;
    pw_thread_loop* _loop = nullptr;
    pw_context* _context = nullptr;
    pw_core* _core = nullptr;
    pw_stream* _stream = nullptr;
    spa_hook _stream_listener{};

    // The negotiated format; written on the loop thread, read by the feeder.
    std::atomic<spa_video_format> _format{SPA_VIDEO_FORMAT_UNKNOWN};
    // Guarded by the loop's lock: the converted picture waiting for its cycle.
    std::vector<std::uint8_t> _pending;
    bool _pending_ready = false;
    std::int64_t _pending_sent_ns = 0;
    std::uint64_t _seq = 0;
    // Feeder thread only.
    std::vector<std::uint8_t> _scratch;
    std::unique_ptr<SwsContext, SwsDeleter> _sws;
    AVPixelFormat _sws_format = AV_PIX_FMT_NONE;
};

}  // namespace

bool pipewire_camera_built() { return true; }

// The error label is filled in on success too. On failure the half-opened camera is closed before
// the reason is returned.
CameraSinkOpenResult open_pipewire_camera(int width, int height, double fps,
                                          const PipeWireCameraOptions& options) {
    auto camera = std::make_shared<PipeWireCamera>(width, height, fps);
    std::string error;
    if (!camera->start(options, error)) {
        camera->close();
        return {nullptr, error, "Camera error"};
    }
    return {camera, {}, "Camera error"};
}

}  // namespace qv
