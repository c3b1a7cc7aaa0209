#pragma once
// Naming threads for debuggers, process listings and crash reports, their
// priorities, and the one way the libraries and the app start a
// background thread that nobody joins.
#include <functional>
#include <string>
#include <string_view>

namespace qv {

// Names the calling thread. Linux keeps at most 15 bytes of a name, so
// longer names are cut there, never inside a UTF-8 sequence; Windows keeps
// the whole name. A failure leaves the old name and is not reported: a
// name is an aid, never a reason to stop. Any thread, for itself.
void set_current_thread_name(std::string_view name);

// The calling thread's name as the system keeps it ("" when it has none
// or cannot say). Any thread, for itself.
std::string current_thread_name();

// What a thread does, for the scheduler to weigh it by when the cores are
// all busy: a thread that must keep time (the camera's and the
// microphone's feeds, which send at fixed rates on air) is to go before
// one whose work follows its input and may take all there is (a source's
// receive and decode, which a phone that floods the link keeps busy).
enum class ThreadPriority {
    keeps_time,
    bulk,
};

// Sets the calling thread's priority for that role, each system in the
// way it allows without privileges. Linux lets a program lower its own
// threads but not raise them, so `bulk` lowers the thread (4 steps of
// nice, which threads it then starts take over) and `keeps_time` leaves
// it as it is. Windows raises `keeps_time` one step, and leaves `bulk`:
// its scheduler runs a lower thread only when no higher one is ready, so a
// lowered decoder would stop for any busy program beside the app. A
// failure changes nothing and is not reported. Any thread, for itself.
void set_current_thread_priority(ThreadPriority priority);

// Starts `fn` on a new thread named `name` (set by the thread itself
// before `fn` runs) and lets it go: it is never joined and never keeps
// the process alive, which ends when main returns whatever the thread is
// doing. So `fn` must hold (by value or shared pointer) everything it
// touches, and must end by itself once it is told to stop (a stop event
// it was handed). An exception escaping `fn` ends the process, as with
// any thread; catch what can fail inside it. Throws std::system_error,
// as std::thread does, when the system cannot start a thread. Any thread.
void start_background_thread(std::string name, std::function<void()> fn);

// How many threads start_background_thread started have not yet finished
// their function and let go of what it held. A program that must not end
// under them (a test program on Windows, which ends the ordinary way) can
// wait a moment for this to reach 0. Any thread.
int background_threads_running();

}  // namespace qv
