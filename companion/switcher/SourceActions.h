#pragma once
// What a source tile may know of the switcher and ask of it: the record of
// its source, its role, and the operator's actions on it. The tiles get
// this and nothing else, so a widget never reaches into the application.
// UI thread only.
#include <string>

#include "companion/switcher/PhoneSource.h"
#include "companion/switcher/SourceMonitor.h"

namespace qv {

class SourceActions {
public:
    virtual ~SourceActions() = default;

    // Null when the key has left the registry.
    virtual PhoneSourcePtr find_source(const std::string& key) const = 0;
    virtual bool is_program(const std::string& key) const = 0;
    virtual bool is_selected(const std::string& key) const = 0;
    // What the source is doing now, and its newest figures (null before
    // the first figures of the source are taken).
    virtual SourceHealth health_of(const std::string& key) const = 0;
    virtual const SourceFigures* figures_of(const std::string& key) const = 0;

    virtual void select_source(const std::string& key) = 0;
    virtual void cut_key(const std::string& key) = 0;
    virtual void connect_key(const std::string& key) = 0;
    virtual void disconnect_key(const std::string& key) = 0;
};

}  // namespace qv
