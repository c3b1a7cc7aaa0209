/*
 * Closes a file descriptor through the C runtime, ignoring the result.
 */
#include "platform/UniqueFd.h"

#include <io.h>

namespace qv {

void UniqueFd::_close_descriptor(int fd) noexcept { ::_close(fd); }

}  // namespace qv
