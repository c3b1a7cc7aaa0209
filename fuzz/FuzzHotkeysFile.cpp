// The hotkeys file: edited by hand, copied between machines, possibly cut
// short. Whatever the reader accepts must write back to text that it
// accepts again as the same bindings, or a save would change what the
// operator set up.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "hotkeys/HotkeysFile.h"

using namespace qv;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const HotkeysFileParse first =
        parse_hotkeys_file(std::string_view(reinterpret_cast<const char*>(data), size));
    if (!first.ok) return 0;
    const HotkeysFileParse again = parse_hotkeys_file(write_hotkeys_file(first.bindings));
    if (!again.ok || again.bindings != first.bindings) std::abort();
    return 0;
}
