// Any bytes as a phone's H.264: cut into access units by the splitter, each
// decoded by the app's decoder (parameter-set and size checks included) and
// every picture converted to BGR, as the decode thread does.
#include <cstddef>
#include <cstdint>
#include <span>

extern "C" {
#include <libavutil/log.h>
}

#include "companion/decode/AccessUnitSplitter.h"
#include "companion/decode/H264Decoder.h"

using namespace qv;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const bool quiet = [] {
        av_log_set_level(AV_LOG_QUIET);
        return true;
    }();
    (void)quiet;
    static H264Decoder decoder;
    if (!decoder.reset(/*low_delay=*/true).ok) return 0;
    int units = 0;
    for (const auto unit : split_access_units({data, size})) {
        if (++units > 32) break;
        const DecodeResult r = decoder.decode(unit.data(), unit.size());
        if (r.too_large) continue;
        if (!r.ok) {
            decoder.reset(/*low_delay=*/false);
            continue;
        }
        if (decoder.has_picture()) {
            const BgrResult bgr = decoder.to_bgr();
            if (bgr.ok && (bgr.frame->width != decoder.width() || bgr.frame->height != decoder.height()))
                __builtin_trap();
            decoder.release_picture();
        }
    }
    return 0;
}
