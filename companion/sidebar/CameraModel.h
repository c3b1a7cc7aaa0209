#pragma once
// What the camera control panel shows: the Program phone's camera
// settings as the sidebar knows them. The panel's widgets follow these
// values; loading the phone's state into them moves the widgets without
// sending anything back. No toolkit; UI thread only.
#include <string>

#include "companion/Observable.h"

namespace qv {

struct CameraModel {
    Observable<double> zoom{1.0};
    Observable<int> iso{100};
    Observable<int> wb{5600};  // kelvin
    Observable<double> focus{0.5};
    Observable<std::string> shutter_label{"1/60"};
    Observable<bool> torch{false};
    Observable<bool> ae{true};  // the "Auto" of the ISO and the Shutter rows
    Observable<bool> awb{true};
    Observable<bool> af{true};
};

}  // namespace qv
