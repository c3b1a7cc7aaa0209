#pragma once
// Naming threads for debuggers, process listings and crash reports, and
// the one way the libraries and the app start a background thread that
// nobody joins.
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

// Starts `fn` on a new thread named `name` (set by the thread itself
// before `fn` runs) and lets it go: it is never joined and never keeps
// the process alive, which ends when main returns whatever the thread is
// doing. So `fn` must hold (by value or shared pointer) everything it
// touches, and must end by itself once it is told to stop (a stop event
// it was handed). An exception escaping `fn` ends the process, as with
// any thread; catch what can fail inside it. Throws std::system_error,
// as std::thread does, when the system cannot start a thread. Any thread.
void start_background_thread(std::string name, std::function<void()> fn);

}  // namespace qv
