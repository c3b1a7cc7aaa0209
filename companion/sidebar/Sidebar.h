#pragma once
// The sidebar: a vertically scrolling column holding, in order, the camera,
// studio, audio and manual sections and the closing help text, inside the
// sidebar's rounded container. Every section is a panel of its own over
// its model; the sidebar only stacks them and keeps them as wide as the
// visible column, so nothing is cut off at the window's smallest size.
// UI thread only.
#include <QWidget>

#include "companion/sidebar/AudioPanel.h"
#include "companion/sidebar/CameraPanel.h"
#include "companion/sidebar/ManualPanel.h"
#include "companion/sidebar/StudioPanel.h"

class QScrollArea;

namespace qv {

struct SidebarModels {
    CameraModel& camera;
    StudioModel& studio;
    AudioModel& audio;
    ManualModel& manual;
};

struct SidebarActions {
    CameraActions camera;
    StudioActions studio;
    AudioActions audio;
    ManualActions manual;
};

class Sidebar : public QWidget {
public:
    // Fills `container` (the sidebar's frame) with the scrolling column.
    Sidebar(QWidget* container, SidebarModels models, SidebarActions actions);

    QScrollArea* scroller() const { return _scroller; }

private:
    QScrollArea* _scroller = nullptr;
};

// The help text's four lines.
QString sidebar_help_text();

}  // namespace qv
