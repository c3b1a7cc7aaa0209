// Takes a picture of the window as an operator sees it:
//     companion_screenshot OUT.png WIDTH HEIGHT [app options...]
// runs the app with the options given (for example --program and --source
// with phone simulators), resizes the window, waits for pictures and
// layout passes to settle, saves what the window draws (and, beside it as
// OUT-sidebar.png, the whole sidebar column, scrolled part included) and
// closes it. With QV_SHOT_HOTKEYS set, the hotkey editor is opened too and
// saved beside it as OUT-hotkeys.png; with QV_SHOT_HISTORY set, the status
// history pop-up is opened just before the picture and saved as
// OUT-history.png. QV_SHOT_DELAY_MS sets the wait before the picture
// (default 3500 ms), for instance to let a test stop a phone meanwhile.
#include <QPixmap>
#include <QTimer>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <string>
#include <vector>

#include "companion/AppMain.h"
#include "companion/CommandLine.h"
#include "companion/CompanionApp.h"
#include "companion/MainWindow.h"
#include "companion/StatusHistoryPopup.h"
#include "companion/Widgets.h"
#include "companion/hotkeys/HotkeyEditor.h"

int main(int argc, char** argv) {
    if (argc < 4) {
        std::fprintf(stderr, "usage: companion_screenshot OUT.png WIDTH HEIGHT [app options...]\n");
        return 2;
    }
    const std::string out = argv[1];
    const int width = std::atoi(argv[2]), height = std::atoi(argv[3]);
    const qv::CommandLineResult cl = qv::parse_command_line(std::vector<std::string>(argv + 4, argv + argc));
    if (!cl.options) {
        std::cerr << cl.err;
        return cl.exit_code;
    }
    // Pictures need no network scan, and a run of this tool sweeps nothing.
    qv::AppOptions options = *cl.options;
    options.scan = false;
    int qt_argc = 1;
    qv::run_app_and_exit(qt_argc, argv, options, [out, width, height](qv::CompanionApp& app) {
        app.root->resize(width, height);
        if (std::getenv("QV_SHOT_HOTKEYS")) app._open_hotkeys();
        const char* delay = std::getenv("QV_SHOT_DELAY_MS");
        const int delay_ms = delay ? std::atoi(delay) : 3500;
        if (std::getenv("QV_SHOT_HISTORY")) {
            QTimer::singleShot(delay_ms - 300, &app, [&app] {
                if (auto* status = app.root->findChild<qv::StatusLabel*>(QStringLiteral("status_line")))
                    app.history_popup->open_under(status);
            });
        }
        QTimer::singleShot(delay_ms, &app, [&app, out] {
            bool saved = app.root->grab().save(QString::fromStdString(out));
            if (app.history_popup && app.history_popup->isVisible()) {
                QString path = QString::fromStdString(out);
                path.insert(path.lastIndexOf('.'), QStringLiteral("-history"));
                saved = app.history_popup->grab().save(path) && saved;
            }
            if (auto* column = app.root->findChild<QWidget*>(QStringLiteral("sidebar_content"))) {
                QString side = QString::fromStdString(out);
                side.insert(side.lastIndexOf('.'), QStringLiteral("-sidebar"));
                saved = column->grab().save(side) && saved;
            }
            if (auto* editor = app.hotkey_controller->editor()) {
                QString path = QString::fromStdString(out);
                path.insert(path.lastIndexOf('.'), QStringLiteral("-hotkeys"));
                saved = editor->grab().save(path) && saved;
            }
            std::fprintf(stderr, "screenshot: %s %s\n", saved ? "saved" : "NOT saved", out.c_str());
            app.on_close();
        });
    });
}
