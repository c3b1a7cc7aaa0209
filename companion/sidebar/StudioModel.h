#pragma once
// What the studio section shows: the phone's overlay banks by label, and
// the bank chosen in the list. No toolkit; UI thread only.
#include <map>
#include <string>
#include <vector>

#include "companion/Observable.h"

namespace qv {

struct StudioModel {
    Observable<std::string> bank_var{""};
    Observable<std::vector<std::string>> bank_labels{std::vector<std::string>{""}};
    std::map<std::string, std::string> bank_ids;  // label -> the phone's bank id
};

}  // namespace qv
