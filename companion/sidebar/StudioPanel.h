#pragma once
// The sidebar's studio section: "STUDIO / OVERLAYS", the "Clear",
// "Refresh" and "+ Text bank" buttons, the bank list and "Apply bank",
// and the note on where banks come from. Its list follows the
// StudioModel; the buttons go to the handlers it is given.
// UI thread only.
#include <QWidget>
#include <functional>

#include "companion/sidebar/StudioModel.h"

namespace qv {

struct StudioActions {
    std::function<void()> on_clear, on_refresh, on_new_text_bank, on_apply_bank;
};

class StudioPanel : public QWidget {
public:
    StudioPanel(StudioModel& model, StudioActions actions, QWidget* parent = nullptr);

private:
    StudioActions _actions;
};

}  // namespace qv
