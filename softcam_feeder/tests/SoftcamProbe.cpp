// A small program that runs the camera output the way the application does
// (library searched from its own directory) for a while, then stops it.
// Prints "ready" or "error: {error}" on one line; exits 0 when the camera
// ran, 3 when it did not. Argument: run time in milliseconds (default 300).
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>

#include "softcam_feeder/SoftcamOutput.h"

int main(int argc, char** argv) {
    const int run_ms = argc > 1 ? std::atoi(argv[1]) : 300;
    qv::SoftcamOutput output;
    output.start();
    if (output.error()) {
        std::printf("error: %s\n", output.error()->c_str());
        return 3;
    }
    std::printf("ready\n");
    std::fflush(stdout);
    std::this_thread::sleep_for(std::chrono::milliseconds(run_ms));
    output.stop();
    return 0;
}
