#include "platform/RunTool.h"

#include <atomic>
#include <exception>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "platform/windows/WinText.h"

namespace qv {

namespace {

using Clock = std::chrono::steady_clock;

// How long the output of a killed tool is still read; its pipes close as
// the kill completes, unless a process it left behind holds them.
constexpr DWORD DRAIN_AFTER_KILL_MS = 1000;
// How long TerminateProcess is given to finish.
constexpr DWORD KILL_WAIT_MS = 5000;

// A HANDLE, closed when it goes.
class WinHandle {
public:
    WinHandle() = default;
    explicit WinHandle(HANDLE h) : _h(h == INVALID_HANDLE_VALUE ? nullptr : h) {}
    WinHandle(WinHandle&& other) noexcept : _h(std::exchange(other._h, nullptr)) {}
    WinHandle& operator=(WinHandle&& other) noexcept {
        if (this != &other) {
            reset();
            _h = std::exchange(other._h, nullptr);
        }
        return *this;
    }
    WinHandle(const WinHandle&) = delete;
    WinHandle& operator=(const WinHandle&) = delete;
    ~WinHandle() { reset(); }

    HANDLE get() const { return _h; }
    bool valid() const { return _h != nullptr; }
    void reset() {
        if (_h != nullptr) CloseHandle(_h);
        _h = nullptr;
    }

private:
    HANDLE _h = nullptr;
};

// One argument quoted so that CommandLineToArgvW and the C runtime read it
// back unchanged: quotes around it when it holds blanks or quotes (or is
// empty), a backslash before each quote, and backslashes doubled where a
// quote follows them.
std::wstring quote_argument(const std::wstring& arg) {
    if (!arg.empty() && arg.find_first_of(L" \t\n\v\"") == std::wstring::npos) return arg;
    std::wstring out = L"\"";
    for (auto it = arg.begin();; ++it) {
        std::size_t backslashes = 0;
        while (it != arg.end() && *it == L'\\') {
            ++it;
            ++backslashes;
        }
        if (it == arg.end()) {
            out.append(backslashes * 2, L'\\');
            break;
        }
        if (*it == L'"') {
            out.append(backslashes * 2 + 1, L'\\');
        } else {
            out.append(backslashes, L'\\');
        }
        out.push_back(*it);
    }
    out.push_back(L'"');
    return out;
}

std::wstring command_line_of(const std::vector<std::string>& argv) {
    std::wstring line;
    for (const std::string& arg : argv) {
        if (!line.empty()) line.push_back(L' ');
        line += quote_argument(win::wide_from_utf8(arg));
    }
    return line;
}

// One output pipe: our end is a named-pipe server handle opened for
// overlapped reads, so its drain thread can be woken while a read waits;
// the tool's end is a plain inheritable handle, as a program expects of
// its standard output.
struct OutputPipe {
    WinHandle read;
    WinHandle write;
};

bool make_output_pipe(OutputPipe& pipe, std::string& error) {
    static std::atomic<unsigned long> serial{0};
    const std::wstring name = L"\\\\.\\pipe\\quillmarsh-tool-" + std::to_wstring(GetCurrentProcessId()) +
                              L"-" + std::to_wstring(++serial);
    pipe.read = WinHandle(CreateNamedPipeW(
        name.c_str(), PIPE_ACCESS_INBOUND | FILE_FLAG_OVERLAPPED | FILE_FLAG_FIRST_PIPE_INSTANCE,
        PIPE_TYPE_BYTE | PIPE_READMODE_BYTE | PIPE_WAIT | PIPE_REJECT_REMOTE_CLIENTS, 1, 0, 65536, 0,
        nullptr));
    if (!pipe.read.valid()) {
        error = win::system_message(GetLastError());
        return false;
    }
    SECURITY_ATTRIBUTES inheritable{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
    pipe.write = WinHandle(CreateFileW(name.c_str(), GENERIC_WRITE | FILE_READ_ATTRIBUTES, 0, &inheritable,
                                       OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!pipe.write.valid()) {
        error = win::system_message(GetLastError());
        return false;
    }
    return true;
}

// Reads one pipe to its end on a thread of its own. The thread ends when
// every writer has closed the pipe, or when stopped; done() is signalled
// then. The pipe handle must outlive the object.
class PipeDrain {
public:
    explicit PipeDrain(HANDLE pipe)
        : _pipe(pipe),
          _read_event(CreateEventW(nullptr, TRUE, FALSE, nullptr)),
          _stop_event(CreateEventW(nullptr, TRUE, FALSE, nullptr)),
          _done_event(CreateEventW(nullptr, TRUE, FALSE, nullptr)) {}
    PipeDrain(const PipeDrain&) = delete;
    PipeDrain& operator=(const PipeDrain&) = delete;
    ~PipeDrain() { _stop_and_join(); }

    bool ready() const { return _read_event.valid() && _stop_event.valid() && _done_event.valid(); }
    // Throws std::system_error when no thread can be started.
    void start() {
        _thread = std::thread([this] { _run(); });
    }
    HANDLE done() const { return _done_event.get(); }
    // Stops a read still waiting, waits for the thread and hands over all
    // that was read.
    std::string finish() {
        _stop_and_join();
        return std::move(_text);
    }

private:
    void _stop_and_join() {
        if (_stop_event.valid()) SetEvent(_stop_event.get());
        if (_thread.joinable()) _thread.join();
    }

    void _run() {
        static constexpr DWORD CHUNK = 65536;
        std::string buffer(CHUNK, '\0');
        for (;;) {
            OVERLAPPED ov{};
            ov.hEvent = _read_event.get();  // ReadFile resets it as the read begins
            bool stopped = false;
            if (!ReadFile(_pipe, buffer.data(), CHUNK, nullptr, &ov)) {
                // ERROR_BROKEN_PIPE: every writer has closed the pipe.
                if (GetLastError() != ERROR_IO_PENDING) break;
                const HANDLE waits[2] = {_read_event.get(), _stop_event.get()};
                if (WaitForMultipleObjects(2, waits, FALSE, INFINITE) != WAIT_OBJECT_0) {
                    stopped = true;
                    CancelIoEx(_pipe, &ov);
                }
            }
            // Completed, failed or cancelled, the read is over once this
            // returns; keep whatever it brought.
            DWORD got = 0;
            const BOOL ok = GetOverlappedResult(_pipe, &ov, &got, TRUE);
            if (got > 0) _text.append(buffer.data(), got);
            if (!ok || stopped) break;
        }
        SetEvent(_done_event.get());
    }

    HANDLE _pipe;
    WinHandle _read_event;
    WinHandle _stop_event;
    WinHandle _done_event;
    std::string _text;  // written by the thread only, read after it was joined
    std::thread _thread;
};

// PROC_THREAD_ATTRIBUTE_LIST, deleted when it goes.
class AttributeList {
public:
    explicit AttributeList(DWORD count) {
        SIZE_T size = 0;
        InitializeProcThreadAttributeList(nullptr, count, 0, &size);
        _storage.resize(size);
        if (InitializeProcThreadAttributeList(get(), count, 0, &size)) _initialised = true;
    }
    ~AttributeList() {
        if (_initialised) DeleteProcThreadAttributeList(get());
    }
    AttributeList(const AttributeList&) = delete;
    AttributeList& operator=(const AttributeList&) = delete;

    bool ok() const { return _initialised; }
    LPPROC_THREAD_ATTRIBUTE_LIST get() {
        return reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(_storage.data());
    }

private:
    std::vector<unsigned char> _storage;
    bool _initialised = false;
};

double seconds(const FILETIME& t) {
    const ULONGLONG ticks = (static_cast<ULONGLONG>(t.dwHighDateTime) << 32) | t.dwLowDateTime;
    return static_cast<double>(ticks) / 1e7;  // 100 ns units
}

// Milliseconds left for a wait (INFINITE: no limit).
DWORD wait_ms_until(const std::optional<Clock::time_point>& deadline) {
    if (!deadline) return INFINITE;
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(*deadline - Clock::now()).count();
    if (left <= 0) return 0;
    constexpr long long LONGEST = INFINITE - 1;
    return static_cast<DWORD>(left > LONGEST ? LONGEST : left);
}

// Everything after the tool has started; may throw when a drain thread
// cannot be started, which run_tool turns into its error text.
void watch_started_tool(ToolRun& run, HANDLE process, OutputPipe (&pipes)[2],
                        std::chrono::milliseconds timeout) {
    const std::optional<Clock::time_point> deadline =
        timeout.count() > 0 ? std::optional<Clock::time_point>(Clock::now() + timeout) : std::nullopt;
    PipeDrain out_drain(pipes[0].read.get());
    PipeDrain err_drain(pipes[1].read.get());
    if (!out_drain.ready() || !err_drain.ready()) {
        run.error_text = "cannot make an event: " + win::system_message(GetLastError());
        TerminateProcess(process, 1);
        WaitForSingleObject(process, KILL_WAIT_MS);
        return;
    }
    try {
        out_drain.start();
        err_drain.start();
    } catch (const std::exception& e) {
        run.error_text = std::string("cannot start a thread: ") + e.what();
        TerminateProcess(process, 1);
        WaitForSingleObject(process, KILL_WAIT_MS);
        return;
    }

    const DWORD waited = WaitForSingleObject(process, wait_ms_until(deadline));
    if (waited != WAIT_OBJECT_0) {
        if (waited == WAIT_TIMEOUT) {
            run.timed_out = true;
        } else {
            run.error_text = "cannot wait for the tool: " + win::system_message(GetLastError());
        }
        TerminateProcess(process, 1);
        WaitForSingleObject(process, KILL_WAIT_MS);
    }
    const HANDLE done[2] = {out_drain.done(), err_drain.done()};
    WaitForMultipleObjects(2, done, TRUE,
                           waited == WAIT_OBJECT_0 ? wait_ms_until(deadline) : DRAIN_AFTER_KILL_MS);
    run.out = out_drain.finish();
    run.err = err_drain.finish();

    DWORD code = 0;
    if (waited == WAIT_OBJECT_0 && GetExitCodeProcess(process, &code)) run.exit_code = static_cast<int>(code);
    FILETIME created_at, exited_at, kernel, user;
    if (GetProcessTimes(process, &created_at, &exited_at, &kernel, &user)) {
        run.cpu_user_s = seconds(user);
        run.cpu_system_s = seconds(kernel);
    }
}

}  // namespace

ToolRun run_tool(const std::vector<std::string>& argv, std::chrono::milliseconds timeout) {
    ToolRun run;
    if (argv.empty() || argv[0].empty()) {
        run.error_text = "no program given";
        return run;
    }
    std::wstring command_line = command_line_of(argv);

    OutputPipe pipes[2];
    std::string pipe_error;
    if (!make_output_pipe(pipes[0], pipe_error) || !make_output_pipe(pipes[1], pipe_error)) {
        run.error_text = "cannot make a pipe: " + pipe_error;
        return run;
    }
    SECURITY_ATTRIBUTES inheritable{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
    WinHandle null_input(CreateFileW(L"NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, &inheritable,
                                     OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!null_input.valid()) {
        run.error_text = "cannot open NUL: " + win::system_message(GetLastError());
        return run;
    }

    // Only these three handles go to the tool, so a tool started at the
    // same time on another thread never holds this run's pipes open.
    HANDLE inherited[3] = {null_input.get(), pipes[0].write.get(), pipes[1].write.get()};
    AttributeList attributes(1);
    if (!attributes.ok() || !UpdateProcThreadAttribute(attributes.get(), 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST,
                                                       inherited, sizeof inherited, nullptr, nullptr)) {
        run.error_text = "cannot limit the inherited handles: " + win::system_message(GetLastError());
        return run;
    }
    STARTUPINFOEXW startup{};
    startup.StartupInfo.cb = sizeof startup;
    startup.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
    startup.StartupInfo.hStdInput = null_input.get();
    startup.StartupInfo.hStdOutput = pipes[0].write.get();
    startup.StartupInfo.hStdError = pipes[1].write.get();
    startup.lpAttributeList = attributes.get();

    PROCESS_INFORMATION info{};
    const BOOL created = CreateProcessW(nullptr, command_line.data(), nullptr, nullptr, TRUE,
                                        CREATE_NO_WINDOW | EXTENDED_STARTUPINFO_PRESENT, nullptr, nullptr,
                                        &startup.StartupInfo, &info);
    const DWORD create_error = GetLastError();
    // The tool holds its own copies; ours would keep the pipes from ever
    // reporting their end.
    pipes[0].write.reset();
    pipes[1].write.reset();
    null_input.reset();
    if (!created) {
        run.error_text = "cannot start " + argv[0] + ": " + win::system_message(create_error);
        return run;
    }
    WinHandle process(info.hProcess);
    WinHandle main_thread(info.hThread);
    run.started = true;
    watch_started_tool(run, process.get(), pipes, timeout);
    return run;
}

}  // namespace qv
