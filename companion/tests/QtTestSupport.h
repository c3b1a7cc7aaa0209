#pragma once
// One QApplication for the whole test binary (offscreen platform), and a
// way to run the event loop until something holds.
#include <QApplication>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTimer>
#include <algorithm>
#include <functional>

namespace qv::test {

inline QApplication& qapp() {
    static int argc = 1;
    static char name[] = "companion_tests";
    static char* argv[] = {name, nullptr};
    static QApplication* app = [] {
        qputenv("QT_QPA_PLATFORM", "offscreen");
        return new QApplication(argc, argv);
    }();
    return *app;
}

// The widget of that object name under `root`; the test fails on a
// missing one rather than crashing.
template <class T = QWidget>
T* find(QObject* root, const char* name) {
    return root ? root->findChild<T*>(QString::fromUtf8(name)) : nullptr;
}

// Processes what is pending, or else sleeps until an event comes, at most
// `max_wait_ms`. A loop of plain processEvents() calls returns at once when
// nothing is pending and so keeps a core busy all the time: on a two-core
// machine, half of what the threads a test times have to share.
inline void process_events_waiting(int max_wait_ms) {
    QTimer wake;
    wake.setSingleShot(true);
    wake.start(max_wait_ms);
    QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

// Processes events until `done` holds or `timeout_ms` passes.
inline bool pump_until(const std::function<bool()>& done, int timeout_ms = 5000) {
    QElapsedTimer t;
    t.start();
    while (!done()) {
        if (t.elapsed() > timeout_ms) return false;
        process_events_waiting(10);
    }
    return true;
}

// Processes what is pending now (and what that posts), for a short while.
inline void pump_for(int ms) {
    QElapsedTimer t;
    t.start();
    while (t.elapsed() < ms)
        process_events_waiting(static_cast<int>(std::clamp<qint64>(ms - t.elapsed(), 1, 5)));
}

}  // namespace qv::test
