// Entry point: options first (a bad one ends the process with status 2
// before any window exists), then the app.
#include <iostream>
#include <string>
#include <vector>

#include "companion/AppMain.h"
#include "companion/CommandLine.h"

int main(int argc, char** argv) {
    const qv::CommandLineResult cl = qv::parse_command_line(std::vector<std::string>(argv + 1, argv + argc));
    if (!cl.options) {
        std::cout << cl.out << std::flush;
        std::cerr << cl.err << std::flush;
        return cl.exit_code;
    }
    qv::run_app_and_exit(argc, argv, *cl.options);
}
