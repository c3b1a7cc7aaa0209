#pragma once
// The whole life of the process after the options: toolkit, app, signal
// handling, event loop, exit. Shared by main() and by test drivers that
// need the very same exit path.
#include <functional>

#include "companion/CommandLine.h"

namespace qv {

class CompanionApp;

// `started` (optional) runs on the UI thread once the app is built.
// Never returns: the process ends with exit status 0.
[[noreturn]] void run_app_and_exit(int argc, char** argv, const AppOptions& options,
                                   const std::function<void(CompanionApp&)>& started = {});

}  // namespace qv
