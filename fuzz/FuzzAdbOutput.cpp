// What adb prints: its device list and its messages come from a tool of
// whatever version the operator has installed, and from the phones' own
// names. Both readers must take any bytes.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "usb/AdbForward.h"

using namespace qv;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    const std::string text = tool_text(bytes);
    const AdbDeviceList list = parse_adb_devices(text);
    if (list.ready < 0 || static_cast<std::size_t>(list.ready) > list.lines.size()) std::abort();
    (void)parse_adb_devices(bytes);
    return 0;
}
