// The test camera library; see FakeSoftcam.h for what it records and the
// environment variables it reads.
#include "softcam_feeder/tests/fake_softcam/FakeSoftcam.h"

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#if defined(_WIN32)
#define WIN32_LEAN_AND_MEAN
#include <windows.h>
#else
#include <sys/syscall.h>
#include <unistd.h>
#endif

#if defined(_WIN32)
// C linkage keeps the exported names unmangled, so a lookup by plain text such as "scSendFrame"
// finds them.
#define FAKE_SC_EXPORT extern "C" __declspec(dllexport)
#else
#define FAKE_SC_EXPORT extern "C" __attribute__((visibility("default")))
#endif

namespace {

using qv::fake_softcam::FakeSoftcamStats;
using Clock = std::chrono::steady_clock;

constexpr auto SNAPSHOT_MIN_GAP = std::chrono::milliseconds(200);

// CPU time of the calling thread so far.
std::int64_t thread_cpu_ns() {
#if defined(_WIN32)
    FILETIME created, exited, kernel, user;
    // A failed query counts as 0 ns.
    if (!GetThreadTimes(GetCurrentThread(), &created, &exited, &kernel, &user)) return 0;
    auto ticks = [](const FILETIME& f) {
        // The two 32-bit halves make one tick count: high 1 and low 5 give 4294967301 ticks.
        return (static_cast<std::int64_t>(f.dwHighDateTime) << 32) |
               static_cast<std::int64_t>(f.dwLowDateTime);
    };
    return (ticks(kernel) + ticks(user)) * 100;  // 100 ns ticks
#else
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return static_cast<std::int64_t>(ts.tv_sec) * 1000000000 + ts.tv_nsec;
#endif
}

// Closes a camera's log when the Camera is erased; unique_ptr does not call it for a null file.
struct FileCloser {
    void operator()(std::FILE* f) const { std::fclose(f); }
};

// One live camera, whose own address is the handle callers hold. `sends_inside` and `deleted`
// together decide whether the delete or the last returning send erases it.
struct Camera {
    int width = 0;
    int height = 0;
    int sends_inside = 0;
    bool deleted = false;  // kept only until a send that was inside returns
    std::unique_ptr<std::FILE, FileCloser> log;
    std::string snapshot_path;
    Clock::time_point last_snapshot{};
};

// Everything below is guarded by g_lock; sends may come from any thread.
std::mutex g_lock;
// Wakes held sends to look at g_hold_sends again.
std::condition_variable g_released;
// Keyed by the Camera's address. The unique_ptr keeps each Camera in place while the map changes,
// so a send may keep its pointer across the stretch where it drops the lock.
std::map<void*, std::unique_ptr<Camera>> g_cameras;
FakeSoftcamStats g_stats{};
// The newest picture over all cameras, not one per camera.
std::vector<unsigned char> g_last_frame;
int g_last_width = 0;
int g_last_height = 0;
bool g_hold_sends = false;
bool g_fail_create = false;

std::int64_t system_thread_id() {
#if defined(_WIN32)
    return static_cast<std::int64_t>(GetCurrentThreadId());
#else
    return static_cast<std::int64_t>(syscall(SYS_gettid));
#endif
}

double now_s() { return std::chrono::duration<double>(Clock::now().time_since_epoch()).count(); }

std::string env_text(const char* name) {
    const char* v = std::getenv(name);
    return v != nullptr ? std::string(v) : std::string();
}

// Does nothing for a camera without a log. The flush puts each line in the file even if the
// process is killed right afterwards.
void log_line(Camera& cam, const std::string& line) {
    if (!cam.log) return;
    std::fputs(line.c_str(), cam.log.get());
    std::fputc('\n', cam.log.get());
    std::fflush(cam.log.get());
}

// Swaps blue and red for PPM, so bytes 10,20,30 become 30,20,10. A failed open or write returns
// before the rename, which leaves the previous snapshot in place.
void write_snapshot(const std::string& path, const std::vector<unsigned char>& bgr, int width, int height) {
    if (path.empty() || bgr.empty()) return;
    std::vector<unsigned char> rgb(bgr.size());
    for (std::size_t i = 0; i + 2 < bgr.size(); i += 3) {
        rgb[i] = bgr[i + 2];
        rgb[i + 1] = bgr[i + 1];
        rgb[i + 2] = bgr[i];
    }
    std::string tmp = path + ".tmp";
    {
        // The inner block closes the stream before the rename, so its buffered bytes are out by
        // then.
        std::ofstream out(tmp, std::ios::binary | std::ios::trunc);
        if (!out) return;
        out << "P6\n" << width << " " << height << "\n255\n";
        out.write(reinterpret_cast<const char*>(rgb.data()), static_cast<std::streamsize>(rgb.size()));
        if (!out) return;
    }
    // With an error_code a failed rename does not throw; it is ignored and the old snapshot stays.
    std::error_code ec;
    std::filesystem::rename(tmp, path, ec);
}

// Uses the handle only as a map key and never dereferences it, so an unknown pointer just gives
// null. A deleted camera that waits for its last send counts as absent too. Call with g_lock held.
Camera* find_camera(void* handle) {
    auto it = g_cameras.find(handle);
    return it == g_cameras.end() || it->second->deleted ? nullptr : it->second.get();
}

}  // namespace

FAKE_SC_EXPORT void* scCreateCamera(std::int32_t width, std::int32_t height, float framerate) {
    std::lock_guard lk(g_lock);
    // Either switch is enough. Refused creates, here and for a size below 1, leave the counters
    // untouched.
    if (g_fail_create || env_text("QV_FAKE_SOFTCAM_FAIL_CREATE") == "1") return nullptr;
    if (width <= 0 || height <= 0) return nullptr;
    auto cam = std::make_unique<Camera>();
    cam->width = width;
    cam->height = height;
    std::string log_path = env_text("QV_FAKE_SOFTCAM_LOG");
    // Append mode lets successive cameras share one log. If the open fails, the log stays null and
    // log_line skips it.
    if (!log_path.empty()) cam->log.reset(std::fopen(log_path.c_str(), "a"));
    cam->snapshot_path = env_text("QV_FAKE_SOFTCAM_SNAPSHOT");
    char line[128];
    std::snprintf(line, sizeof line, "create %.6f %d %d %.3f", now_s(), width, height,
                  static_cast<double>(framerate));
    log_line(*cam, line);
    // Taken before the move, which leaves `cam` null.
    void* handle = cam.get();
    g_cameras.emplace(handle, std::move(cam));
    ++g_stats.creates;
    ++g_stats.live_cameras;
    return handle;
}

FAKE_SC_EXPORT void scSendFrame(void* camera, const void* image_bits) {
    std::unique_lock lk(g_lock);
    Camera* cam = find_camera(camera);
    if (cam == nullptr || image_bits == nullptr) {
        ++g_stats.bad_handle_calls;
        return;
    }
    // Counted before the lock is dropped: this is what makes a concurrent scDeleteCamera mark the
    // camera instead of erasing it under this send.
    ++cam->sends_inside;
    ++g_stats.sends_in_progress;
    const int w = cam->width;
    const int h = cam->height;
    const auto* bytes = static_cast<const unsigned char*>(image_bits);
    // The cast comes first so the product is computed in size_t; 1280x720 gives 2764800 bytes,
    // which the caller's buffer must hold.
    const std::size_t size = static_cast<std::size_t>(w) * h * 3;

    // The picture is read without the lock, as a real camera would copy it.
    lk.unlock();
    // The CPU time is taken in two spans, around the signature and around the log and snapshot, so
    // the copy into g_last_frame between them stays out of record_cpu_ns.
    const std::int64_t record_start = thread_cpu_ns();
    qv::fake_softcam::FrameSignature sig = qv::fake_softcam::frame_signature(bytes, w, h);
    std::int64_t record_cpu = thread_cpu_ns() - record_start;
    lk.lock();
    g_last_frame.assign(bytes, bytes + size);
    g_last_width = w;
    g_last_height = h;
    g_stats.last_width = w;
    g_stats.last_height = h;
    g_stats.last_image_address = reinterpret_cast<std::uintptr_t>(image_bits);
    g_stats.last_sender_thread = system_thread_id();
    ++g_stats.sends;
    const std::int64_t log_start = thread_cpu_ns();
    char head[96];
    std::snprintf(head, sizeof head, "send %.6f %d %d ", now_s(), w, h);
    log_line(*cam, head + qv::fake_softcam::signature_text(sig));
    // Sends that come sooner than the gap still update g_last_frame but write no file.
    if (!cam->snapshot_path.empty() && Clock::now() - cam->last_snapshot >= SNAPSHOT_MIN_GAP) {
        cam->last_snapshot = Clock::now();
        write_snapshot(cam->snapshot_path, g_last_frame, w, h);
    }
    record_cpu += thread_cpu_ns() - log_start;
    g_stats.record_cpu_ns += record_cpu;

    // The wait releases the lock. It comes after the counting and logging, so a held send already
    // shows in `sends` and `sends_in_progress` and a test can see that it has arrived.
    g_released.wait(lk, [] { return !g_hold_sends; });
    --cam->sends_inside;
    --g_stats.sends_in_progress;
    // The last send out erases a deleted camera: with two inside, the first lowers the count to 1
    // and leaves, the second reaches 0 and erases. `cam` dangles after this.
    if (cam->deleted && cam->sends_inside == 0) g_cameras.erase(camera);
}

FAKE_SC_EXPORT void scDeleteCamera(void* camera) {
    std::lock_guard lk(g_lock);
    Camera* cam = find_camera(camera);
    if (cam == nullptr) {
        ++g_stats.bad_handle_calls;
        return;
    }
    if (cam->sends_inside > 0) {
        // The fault the tests look for. The sender still reads the camera,
        // so it is erased when that send returns.
        ++g_stats.deletes_during_send;
    }
    char line[96];
    std::snprintf(line, sizeof line, "delete %.6f %d %d", now_s(), cam->width, cam->height);
    log_line(*cam, line);
    // Ignores the minimum gap, so the final picture reaches the file. Before any send the last
    // size is 0x0, which matches no camera.
    if (!cam->snapshot_path.empty() && g_last_width == cam->width && g_last_height == cam->height) {
        write_snapshot(cam->snapshot_path, g_last_frame, g_last_width, g_last_height);
    }
    ++g_stats.deletes;
    --g_stats.live_cameras;
    // From here find_camera hides the camera, so a second delete or a new send counts as a bad
    // handle even while the object still exists.
    cam->deleted = true;
    if (cam->sends_inside == 0) g_cameras.erase(camera);
}

FAKE_SC_EXPORT void fake_sc_stats(FakeSoftcamStats* out) {
    std::lock_guard lk(g_lock);
    if (out != nullptr) *out = g_stats;
}

// Cameras and sends outlive a reset, so their two counts are carried over; zeroed, they would go
// negative at the next delete or returning send. Held sends are let go as well.
FAKE_SC_EXPORT void fake_sc_reset() {
    std::lock_guard lk(g_lock);
    std::int64_t live = g_stats.live_cameras;
    std::int64_t inside = g_stats.sends_in_progress;
    g_stats = FakeSoftcamStats{};
    g_stats.live_cameras = live;
    g_stats.sends_in_progress = inside;
    g_last_frame.clear();
    g_last_width = g_last_height = 0;
    g_fail_create = false;
    g_hold_sends = false;
    g_released.notify_all();
}

// Returns the size even when nothing was copied, so a caller can pass a null `out` first to learn
// how much room it needs.
FAKE_SC_EXPORT std::size_t fake_sc_copy_last_frame(unsigned char* out, std::size_t capacity, int* width,
                                                   int* height) {
    std::lock_guard lk(g_lock);
    if (width != nullptr) *width = g_last_width;
    if (height != nullptr) *height = g_last_height;
    if (out != nullptr && capacity >= g_last_frame.size()) {
        std::memcpy(out, g_last_frame.data(), g_last_frame.size());
    }
    return g_last_frame.size();
}

FAKE_SC_EXPORT void fake_sc_hold_sends(int on) {
    {
        std::lock_guard lk(g_lock);
        g_hold_sends = on != 0;
    }
    // Sent when switching on too, which is harmless: a woken send checks the flag and waits again.
    g_released.notify_all();
}

FAKE_SC_EXPORT void fake_sc_fail_create(int on) {
    std::lock_guard lk(g_lock);
    g_fail_create = on != 0;
}
