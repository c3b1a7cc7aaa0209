// A stand-in for adb.exe that the Windows tests copy into a directory of
// their own and run through the forwarding, as a real child process. What
// it does is read from files beside it, written by the test:
//   devices.txt        printed for "devices"
//   hang               "devices" then waits far past any time-out instead
//   forward-PORT.exit  exit status of "forward tcp:PORT ..." (default 0)
//   forward-PORT.out   and what it prints on standard output,
//   forward-PORT.err   and on standard error
// Every invocation's arguments are appended to calls.log.
#include <fcntl.h>
#include <io.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>

#include "platform/ProgramDirectory.h"

namespace {

std::string read_file(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

void print(std::FILE* to, const std::string& text) {
    std::fwrite(text.data(), 1, text.size(), to);
    std::fflush(to);
}

}  // namespace

int main(int argc, char** argv) {
    // The bytes as the test wrote them, without text-mode line ends.
    _setmode(_fileno(stdout), _O_BINARY);
    _setmode(_fileno(stderr), _O_BINARY);
    const std::filesystem::path dir = qv::program_directory();
    {
        std::string line;
        for (int i = 1; i < argc; ++i) line += (i > 1 ? " " : "") + std::string(argv[i]);
        std::ofstream(dir / "calls.log", std::ios::app | std::ios::binary) << line << "\n";
    }
    const std::string command = argc > 1 ? argv[1] : "";
    if (command == "start-server") return 0;
    if (command == "devices") {
        if (std::filesystem::exists(dir / "hang")) std::this_thread::sleep_for(std::chrono::seconds(60));
        print(stdout, read_file(dir / "devices.txt"));
        return 0;
    }
    if (command == "forward" && argc > 2) {
        std::string port = argv[2];
        if (port.rfind("tcp:", 0) == 0) port = port.substr(4);
        const std::filesystem::path stem = dir / ("forward-" + port);
        print(stdout, read_file(stem.string() + ".out"));
        print(stderr, read_file(stem.string() + ".err"));
        const std::string code = read_file(stem.string() + ".exit");
        return code.empty() ? 0 : std::stoi(code);
    }
    return 3;
}
