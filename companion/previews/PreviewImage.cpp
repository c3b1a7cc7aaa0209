#include "companion/previews/PreviewImage.h"

#include <QImage>
#include <QPainter>
#include <memory>
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include "companion/PreviewLayout.h"

namespace qv {

QPixmap preview_pixmap(const PreviewFramePtr& preview) {
    if (!preview || preview->width <= 0 || preview->height <= 0 ||
        preview->data.size() < preview->stride() * preview->height) {
        return {};
    }
    // The image reads the published bytes in place and keeps the frame alive
    // for as long as it does. The bytes are blue, green, red, 255, which is
    // the toolkit's 32-bit opaque format on a little-endian machine.
    static_assert(Q_BYTE_ORDER == Q_LITTLE_ENDIAN,
                  "preview pictures are laid out for little-endian machines");
    auto keep = std::make_unique<PreviewFramePtr>(preview);
    const QImage image(
        preview->data.data(), preview->width, preview->height, static_cast<qsizetype>(preview->stride()),
        QImage::Format_RGB32,
        [](void* p) { std::unique_ptr<PreviewFramePtr>(static_cast<PreviewFramePtr*>(p)).reset(); },
        keep.get());
    keep.release();  // the image's clean-up owns it now
    return QPixmap::fromImage(image);
}

QPixmap _bgr_to_preview_image(const BgrFramePtr& bgr, std::pair<int, int> size) {
    if (!bgr || bgr->width <= 0 || bgr->height <= 0) return {};
    const auto [tw, th] = size;
    if (tw <= 0 || th <= 0 || bgr->data.size() < bgr->stride() * bgr->height) return {};
    try {
        const PreviewPlacement p = preview_placement(bgr->width, bgr->height, tw, th);
        QImage canvas(tw, th, QImage::Format_RGB888);
        canvas.fill(QColor(14, 16, 20));
        cv::Mat canvas_mat(th, tw, CV_8UC3, canvas.bits(), static_cast<std::size_t>(canvas.bytesPerLine()));
        const cv::Mat src(bgr->height, bgr->width, CV_8UC3, const_cast<std::uint8_t*>(bgr->data.data()),
                          bgr->stride());
        cv::Mat roi = canvas_mat(cv::Rect(p.x0, p.y0, p.nw, p.nh));
        // Resizing first and swapping the channels of the small picture
        // gives the same pixels as swapping the full frame first (the
        // area filter works on each channel alone), at a fraction of the
        // cost on the UI thread.
        cv::resize(src, roi, roi.size(), 0, 0, cv::INTER_AREA);
        cv::cvtColor(roi, roi, cv::COLOR_BGR2RGB);
        return QPixmap::fromImage(canvas);
    } catch (...) {
        return {};
    }
}

QPixmap _placeholder(std::pair<int, int> size, const QString& title, const QString& subtitle) {
    const int tw = std::max(1, size.first), th = std::max(1, size.second);
    QImage img(tw, th, QImage::Format_RGB888);
    img.fill(QColor(22, 25, 32));
    QPainter p(&img);
    p.setPen(QColor(44, 49, 64));
    p.drawRect(0, 0, tw - 1, th - 1);
    QFont f;
    f.setPixelSize(12);
    p.setFont(f);
    p.setPen(QColor(180, 186, 200));
    p.drawText(QRect(16, th / 2 - 18, tw, th), Qt::AlignLeft | Qt::AlignTop, title.left(40));
    if (!subtitle.isEmpty()) {
        p.setPen(QColor(110, 116, 132));
        p.drawText(QRect(16, th / 2 + 6, tw, th), Qt::AlignLeft | Qt::AlignTop, subtitle.left(48));
    }
    p.end();
    return QPixmap::fromImage(img);
}

}  // namespace qv
