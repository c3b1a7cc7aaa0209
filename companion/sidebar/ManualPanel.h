#pragma once
// The sidebar's manual connection section: "MANUAL / USB", the host and
// port fields, "USB" and "Add & go on-air". The fields follow the
// ManualModel; the buttons go to the handlers it is given.
// UI thread only.
#include <QWidget>
#include <functional>

#include "companion/sidebar/ManualModel.h"

namespace qv {

struct ManualActions {
    std::function<void()> on_usb, on_add;
};

class ManualPanel : public QWidget {
public:
    ManualPanel(ManualModel& model, ManualActions actions, QWidget* parent = nullptr);

private:
    ManualActions _actions;
};

}  // namespace qv
