#pragma once
// Preview images: a BGR frame letterboxed into a box of a given logical
// size, and the placeholder card shown where there is no picture.
// UI thread (they make toolkit images).
#include <QPixmap>
#include <QString>
#include <utility>

#include "common/BgrFrame.h"

namespace qv {

// Nothing (a null pixmap) when there is no frame or it cannot be converted.
QPixmap _bgr_to_preview_image(const BgrFramePtr& bgr, std::pair<int, int> size);

QPixmap _placeholder(std::pair<int, int> size, const QString& title, const QString& subtitle = {});

}  // namespace qv
