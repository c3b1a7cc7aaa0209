#pragma once
// One QApplication for the whole test binary (offscreen platform), and a
// way to run the event loop until something holds.
#include <QApplication>
#include <QCoreApplication>
#include <QElapsedTimer>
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

// Processes events until `done` holds or `timeout_ms` passes.
inline bool pump_until(const std::function<bool()>& done, int timeout_ms = 5000) {
    QElapsedTimer t;
    t.start();
    while (!done()) {
        if (t.elapsed() > timeout_ms) return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
    return true;
}

// Processes what is pending now (and what that posts), for a short while.
inline void pump_for(int ms) {
    QElapsedTimer t;
    t.start();
    while (t.elapsed() < ms) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
}

}  // namespace qv::test
