/*
 * Passes close, minimise, resize and move events on to callbacks that may be unset; a close is
 * refused each time, so the window stays until the app destroys it.
 */
#include "companion/MainWindow.h"

#include <QCloseEvent>

namespace qv {

MainWindow::MainWindow(QWidget* parent) : QWidget(parent) {}

void MainWindow::closeEvent(QCloseEvent* e) {
    // The app runs its shutdown and destroys the window itself.
    e->ignore();
    if (on_close_request) on_close_request();
}

void MainWindow::changeEvent(QEvent* e) {
    QWidget::changeEvent(e);
    // Restoring the window changes its state too, so isMinimized() has to be asked as well.
    if (e->type() == QEvent::WindowStateChange && isMinimized() && on_minimised) on_minimised();
}

void MainWindow::resizeEvent(QResizeEvent* e) {
    QWidget::resizeEvent(e);
    if (on_configure) on_configure();
}

void MainWindow::moveEvent(QMoveEvent* e) {
    QWidget::moveEvent(e);
    if (on_configure) on_configure();
}

}  // namespace qv
