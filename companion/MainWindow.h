#pragma once
// The top-level window. It forwards the window manager's close request,
// minimising and geometry changes to the app, which decides what happens.
// UI thread only.
#include <QWidget>
#include <functional>

namespace qv {

class MainWindow : public QWidget {
public:
    explicit MainWindow(QWidget* parent = nullptr);

    std::function<void()> on_close_request;  // the close button / Alt+F4
    std::function<void()> on_minimised;      // the window became minimised
    std::function<void()> on_configure;      // size or position changed

protected:
    void closeEvent(QCloseEvent* e) override;
    void changeEvent(QEvent* e) override;
    void resizeEvent(QResizeEvent* e) override;
    void moveEvent(QMoveEvent* e) override;
};

}  // namespace qv
