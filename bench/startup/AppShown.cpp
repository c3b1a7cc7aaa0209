// The app as its own main starts it (the command line given), closed in
// the orderly way at the main window's first paint.
#include <iostream>
#include <string>
#include <vector>

#include "bench/startup/FirstPaint.h"
#include "companion/AppMain.h"
#include "companion/CommandLine.h"
#include "companion/CompanionApp.h"
#include "companion/MainWindow.h"

int main(int argc, char** argv) {
    const qv::CommandLineResult cl = qv::parse_command_line(std::vector<std::string>(argv + 1, argv + argc));
    if (!cl.options) {
        std::cerr << cl.err;
        return cl.exit_code;
    }
    int qt_argc = 1;
    qv::run_app_and_exit(qt_argc, argv, *cl.options, [](qv::CompanionApp& app) {
        auto* watch = new qv::bench::FirstPaint([&app] { app.on_close(); });
        watch->setParent(app.root);
        app.root->installEventFilter(watch);
    });
}
