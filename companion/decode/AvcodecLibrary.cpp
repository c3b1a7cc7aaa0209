/*
 * Loads libavcodec at run time and hands out a table of its entry points. The first
 * avcodec_library() call runs load(), which opens the file named by avcodec_library_name() and
 * fills the table through resolve(). The outcome, table or error text, is kept in one static that
 * later calls read.
 */
#include "companion/decode/AvcodecLibrary.h"

#include <memory>

#include "platform/DynamicLibrary.h"

namespace qv {

namespace {

struct Loaded {
    std::unique_ptr<DynamicLibrary> library;
    AvcodecLibrary api;
    std::string error;  // empty once every entry point is there
};

// Fn is deduced from the field passed as `out`, so the compiler cannot tell whether `name` belongs
// to that field. On failure `out` keeps its old value.
template <typename Fn>
bool resolve(const DynamicLibrary& lib, const char* name, Fn& out, std::string& error) {
    const DynamicLibrarySymbol s = lib.symbol(name);
    if (!s.ok()) {
        error = "libavcodec lacks " + std::string(name) + ": " + s.message;
        return false;
    }
    out = reinterpret_cast<Fn>(s.address);
    return true;
}

Loaded load() {
    Loaded l;
    // Stays loaded: decoder threads of stopped sources may still be on
    // their way out when the last user lets go.
    DynamicLibraryOpenResult opened = DynamicLibrary::open(avcodec_library_name(), /*stay_loaded=*/true);
    if (!opened.ok()) {
        l.error = "cannot load " + avcodec_library_name() + ": " + opened.message;
        return l;
    }
    const DynamicLibrary& lib = *opened.library;
    AvcodecLibrary& a = l.api;
    std::string& e = l.error;
    // && stops at the first missing symbol, so the error names that one and later fields stay
    // null.
    const bool all = resolve(lib, "av_parser_init", a.parser_init, e) &&
                     resolve(lib, "av_parser_parse2", a.parser_parse2, e) &&
                     resolve(lib, "av_parser_close", a.parser_close, e) &&
                     resolve(lib, "avcodec_find_decoder", a.find_decoder, e) &&
                     resolve(lib, "avcodec_alloc_context3", a.alloc_context3, e) &&
                     resolve(lib, "avcodec_open2", a.open2, e) &&
                     resolve(lib, "avcodec_free_context", a.free_context, e) &&
                     resolve(lib, "avcodec_send_packet", a.send_packet, e) &&
                     resolve(lib, "avcodec_receive_frame", a.receive_frame, e) &&
                     resolve(lib, "av_packet_alloc", a.packet_alloc, e) &&
                     resolve(lib, "av_packet_free", a.packet_free, e);
    if (all) l.library = std::move(opened.library);
    return l;
}

}  // namespace

std::string avcodec_library_name() {
    // The major version comes from the headers compiled in, because struct layouts the decoder
    // accesses directly can differ between majors.
    const std::string major = std::to_string(LIBAVCODEC_VERSION_MAJOR);
#ifdef _WIN32
    return "avcodec-" + major + ".dll";
#else
    return "libavcodec.so." + major;
#endif
}

const AvcodecLibrary* avcodec_library(std::string* why) {
    // A failed load is kept too: later calls return the same error without trying again.
    static const Loaded loaded = load();
    if (!loaded.error.empty()) {
        if (why) *why = loaded.error;
        return nullptr;
    }
    return &loaded.api;
}

}  // namespace qv
