// Runs the app with one extra background thread blocked in a socket read
// that never completes (the peer accepts and stays silent), closes the
// window shortly after start-up, and goes through the app's real exit path.
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QTimer>
#include <cstdio>
#include <thread>

#include "companion/AppMain.h"
#include "companion/CompanionApp.h"

int main(int argc, char** argv) {
    qv::AppOptions options;
    options.skip_adb = true;
    options.virtual_cam = false;
    options.scan = false;  // a test never sweeps this machine's networks
    qv::run_app_and_exit(argc, argv, options, [](qv::CompanionApp& app) {
        int listener = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(listener, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
        ::listen(listener, 1);
        socklen_t len = sizeof addr;
        ::getsockname(listener, reinterpret_cast<sockaddr*>(&addr), &len);
        int client = ::socket(AF_INET, SOCK_STREAM, 0);
        ::connect(client, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
        std::thread([client] {
            std::fprintf(stderr, "driver: reader blocked\n");
            char b;
            ::recv(client, &b, 1, 0);  // never returns: nobody sends
        }).detach();
        QTimer::singleShot(300, &app, [&app] { app.on_close(); });
    });
}
