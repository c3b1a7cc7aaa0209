// The texts adb prints, read as the forwarding reads them: pure, the same
// on every system.
#include <gtest/gtest.h>

#include "usb/AdbForward.h"

namespace qv {
namespace {

TEST(AdbText, DevicesListAndToolOutput) {
    const AdbDeviceList list = parse_adb_devices(
        "List of devices attached\n\n  emulator-5554\tdevice  \nX\tunauthorized\nY\toffline\n");
    EXPECT_EQ(list.lines,
              (std::vector<std::string>{"emulator-5554\tdevice", "X\tunauthorized", "Y\toffline"}));
    EXPECT_EQ(list.ready, 1);
    EXPECT_TRUE(list.unauthorized);
    EXPECT_TRUE(list.offline);
    EXPECT_EQ(parse_adb_devices("List of devices attached").lines.size(), 0u);

    EXPECT_EQ(tool_text("a\r\nb\rc\n"), "a\nb\nc\n");
    EXPECT_EQ(tool_text("ok \xff end \xe2\x82"), "ok \xEF\xBF\xBD end \xEF\xBF\xBD\xEF\xBF\xBD");
    EXPECT_EQ(tool_text("caf\xc3\xa9"), "caf\xc3\xa9");
    EXPECT_EQ(tool_text("\xc0\xaf"), "\xEF\xBF\xBD\xEF\xBF\xBD");  // an overlong form is no character
}

}  // namespace
}  // namespace qv
