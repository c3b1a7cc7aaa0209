#pragma once
// A header label that shows what an output is doing: "→ {name}" in the
// accent colour while it runs, with its reason in the muted colour while it
// is off, in the danger colour when it failed. It asks the output once a
// second (and at refresh()), so any sink that reports an OutputStatus is
// shown the same way.
// UI thread only.
#include <QLabel>
#include <memory>
#include <string>

#include "common/OutputStatus.h"

class QTimer;

namespace qv {

class OutputStateLabel : public QLabel {
public:
    OutputStateLabel(std::string name, std::shared_ptr<const OutputStatusSource> source,
                     QWidget* parent = nullptr);

    void refresh();
    const OutputStatus& shown() const { return _shown; }

private:
    std::string _name;
    std::shared_ptr<const OutputStatusSource> _source;
    OutputStatus _shown;
    bool _drawn = false;
    QTimer* _timer = nullptr;
};

}  // namespace qv
