#pragma once
// Preview images: a preview picture that a decode thread made at its box's
// size, shown as it is; a BGR frame letterboxed into a box of a given
// logical size; and the placeholder card shown where there is no picture.
// UI thread (they make toolkit images).
#include <QPixmap>
#include <QString>
#include <utility>

#include "common/BgrFrame.h"
#include "common/PreviewFrame.h"

namespace qv {

// The preview picture as a toolkit image, its pixels taken as they are
// (no scaling, no colour conversion). Nothing (a null pixmap) without one.
QPixmap preview_pixmap(const PreviewFramePtr& preview);

// Nothing (a null pixmap) when there is no frame or it cannot be converted.
QPixmap _bgr_to_preview_image(const BgrFramePtr& bgr, std::pair<int, int> size);

QPixmap _placeholder(std::pair<int, int> size, const QString& title, const QString& subtitle = {});

}  // namespace qv
