// The reference: a bare Qt window of the app's size, shown, and closed at
// its first paint.
#include <QApplication>
#include <QWidget>

#include "bench/startup/FirstPaint.h"

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    QWidget window;
    window.resize(1280, 720);
    qv::bench::FirstPaint watch([] { QApplication::quit(); });
    window.installEventFilter(&watch);
    window.show();
    return QApplication::exec();
}
