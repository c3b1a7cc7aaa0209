#pragma once
// libavcodec's entry points the decoder uses, from the library loaded the
// first time a decoder opens rather than with the program. It brings some
// hundred codec libraries along (encoders, image formats) whose loading was
// the largest part of the app's start-up, before the window could show;
// the first decoder opens on a source's decode thread, never the window's.
// The scaler and libavutil stay linked: they are small.
//
// Threads: any; the first call loads, later calls wait for it, then read.
#include <string>

extern "C" {
#include <libavcodec/avcodec.h>
}

namespace qv {

struct AvcodecLibrary {
    decltype(&::av_parser_init) parser_init = nullptr;
    decltype(&::av_parser_parse2) parser_parse2 = nullptr;
    decltype(&::av_parser_close) parser_close = nullptr;
    decltype(&::avcodec_find_decoder) find_decoder = nullptr;
    decltype(&::avcodec_alloc_context3) alloc_context3 = nullptr;
    decltype(&::avcodec_open2) open2 = nullptr;
    decltype(&::avcodec_free_context) free_context = nullptr;
    decltype(&::avcodec_send_packet) send_packet = nullptr;
    decltype(&::avcodec_receive_frame) receive_frame = nullptr;
    decltype(&::av_packet_alloc) packet_alloc = nullptr;
    decltype(&::av_packet_free) packet_free = nullptr;
};

// The file the loader is asked for: libavcodec of the major version the
// decoder was built against ("libavcodec.so.59", "avcodec-59.dll").
std::string avcodec_library_name();

// The entry points, or null with the reason in *why (when given) if the
// library or one of them cannot be had. Loaded once; it stays loaded.
const AvcodecLibrary* avcodec_library(std::string* why = nullptr);

}  // namespace qv
