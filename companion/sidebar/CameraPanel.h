#pragma once
// The sidebar's camera section: the title and hint, the Zoom, ISO,
// Shutter, white-balance and Focus rows, the Torch box, and the LENS,
// NUDGE, ACTIONS and HUD buttons. Its widgets follow the CameraModel; what
// the operator does with them goes to the handlers it is given (a handler
// left empty makes its widget do nothing but move).
// UI thread only.
#include <QWidget>
#include <functional>
#include <string>

#include "companion/sidebar/CameraModel.h"

class QVBoxLayout;

namespace qv {

struct CameraActions {
    std::function<void()> on_zoom, on_iso, on_ae, on_shutter_down, on_shutter_up, on_wb, on_awb, on_focus,
        on_af, on_torch;
    std::function<void(const std::string&)> camera;  // a lens: "UW", "MAIN", "TELE", "FRONT"
    std::function<void(const std::string&)> cmd;     // a NUDGE, ACTIONS or HUD command
};

class CameraPanel : public QWidget {
public:
    CameraPanel(CameraModel& model, CameraActions actions, QWidget* parent = nullptr);

private:
    void _slider(QVBoxLayout* v, const QString& label, Observable<double>& var, double lo, double hi,
                 std::function<void()> handler);
    template <class T>
    void _slider_with_auto(QVBoxLayout* v, const QString& label, Observable<T>& var, double lo, double hi,
                           std::function<void()> handler, Observable<bool>& auto_var,
                           std::function<void()> auto_handler);
    void _shutter_row(QVBoxLayout* v);
    void _command_buttons(QVBoxLayout* v, const QStringList& labels, const std::vector<std::string>& commands,
                          int w, int h, int font_px, int gap, int v_margin);

    CameraModel& _model;
    CameraActions _actions;
};

}  // namespace qv
