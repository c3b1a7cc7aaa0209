#pragma once
// Loopback peers and waiting helpers shared by the receiver and control
// client tests.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "net/TcpConnection.h"
#include "net/TcpListener.h"

namespace qv::test {

using namespace std::chrono_literals;

inline std::span<const std::uint8_t> as_bytes(std::string_view s) {
    return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}
inline std::string as_string(std::span<const std::uint8_t> b) { return {b.begin(), b.end()}; }

// Polls `pred` until it holds or `deadline` passes; for state that has no
// event of its own (queue depths filled by another thread).
template <class Pred>
bool eventually(Pred pred, std::chrono::milliseconds deadline = 10s) {
    const auto end = std::chrono::steady_clock::now() + deadline;
    while (!pred()) {
        if (std::chrono::steady_clock::now() >= end) return false;
        std::this_thread::sleep_for(1ms);
    }
    return true;
}

// A one-shot flag that one thread raises and another waits for.
class Signal {
public:
    void raise() {
        {
            std::lock_guard lk(_m);
            _up = true;
        }
        _cv.notify_all();
    }
    bool wait(std::chrono::milliseconds deadline = 10s) {
        std::unique_lock lk(_m);
        return _cv.wait_for(lk, deadline, [&] { return _up; });
    }

private:
    std::mutex _m;
    std::condition_variable _cv;
    bool _up = false;
};

// Texts collected from a callback on another thread.
class TextLog {
public:
    void add(const std::string& s) {
        {
            std::lock_guard lk(_m);
            _texts.push_back(s);
        }
        _cv.notify_all();
    }
    std::vector<std::string> texts() const {
        std::lock_guard lk(_m);
        return _texts;
    }
    // Waits until some text satisfies `pred`; returns it, or "" on time-out.
    template <class Pred>
    std::string wait_for(Pred pred, std::chrono::milliseconds deadline = 10s) {
        std::unique_lock lk(_m);
        std::string found;
        _cv.wait_for(lk, deadline, [&] {
            for (const auto& t : _texts)
                if (pred(t)) {
                    found = t;
                    return true;
                }
            return false;
        });
        return found;
    }
    std::string wait_for_prefix(const std::string& prefix, std::chrono::milliseconds deadline = 10s) {
        return wait_for([&](const std::string& t) { return t.starts_with(prefix); }, deadline);
    }
    // Waits until `text` has been logged at least `n` times.
    bool wait_for_times(const std::string& text, std::size_t n, std::chrono::milliseconds deadline = 10s) {
        std::unique_lock lk(_m);
        return _cv.wait_for(lk, deadline, [&] {
            return static_cast<std::size_t>(std::count(_texts.begin(), _texts.end(), text)) >= n;
        });
    }
    // Waits until at least `n` texts have been logged.
    bool wait_count(std::size_t n, std::chrono::milliseconds deadline = 10s) {
        std::unique_lock lk(_m);
        return _cv.wait_for(lk, deadline, [&] { return _texts.size() >= n; });
    }

private:
    mutable std::mutex _m;
    std::condition_variable _cv;
    std::vector<std::string> _texts;
};

// A TCP server on 127.0.0.1 that runs `script` for each accepted connection,
// one after the other, on its own thread. The destructor shuts the listener
// and the connection in hand down (waking a script that waits in a read)
// and joins.
class ScriptedServer {
public:
    using Script = std::function<void(TcpConnection&, int index)>;

    explicit ScriptedServer(Script script, int port = 0) : _script(std::move(script)) {
        auto l = TcpListener::listen("127.0.0.1", port);
        if (!l.ok) throw std::runtime_error("listen: " + l.message);
        _listener = std::move(l.listener);
        _thread = std::thread([this] { _run(); });
    }
    ~ScriptedServer() {
        _closing = true;
        _listener.shutdown();
        {
            std::lock_guard lk(_m);
            if (_current) _current->shutdown();
        }
        _thread.join();
    }
    int port() const { return _listener.port(); }
    int accepted() const { return _accepted.load(); }

private:
    void _run() {
        for (int index = 0; !_closing; ++index) {
            auto a = _listener.accept(0ms);
            if (!a.ok) return;
            TcpConnection conn = std::move(a.connection);
            conn.set_read_timeout(10s);
            conn.set_write_timeout(10s);
            {
                std::lock_guard lk(_m);
                if (_closing) return;
                _current = &conn;
            }
            ++_accepted;
            _script(conn, index);
            std::lock_guard lk(_m);
            _current = nullptr;
        }
    }

    Script _script;
    TcpListener _listener;
    std::thread _thread;
    std::mutex _m;
    TcpConnection* _current = nullptr;
    std::atomic<bool> _closing{false};
    std::atomic<int> _accepted{0};
};

inline void send_text(TcpConnection& c, std::string_view s) { c.send_all(as_bytes(s)); }

// Blocks until the peer closes (or the server is torn down).
inline void hold_until_closed(TcpConnection& c) {
    c.set_read_timeout(0ms);
    std::uint8_t b[256];
    while (c.recv_some(b).ok()) {
    }
}

// Reads one line (without its line feed); "" with ok=false at the end.
inline bool read_line(TcpConnection& c, std::string& line) {
    line.clear();
    for (;;) {
        std::uint8_t b;
        if (!c.recv_some({&b, 1}).ok()) return false;
        if (b == '\n') return true;
        line += static_cast<char>(b);
    }
}

}  // namespace qv::test
