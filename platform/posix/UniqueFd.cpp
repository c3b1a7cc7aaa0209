/*
 * Closes a descriptor for UniqueFd, ignoring any error close() reports.
 */
#include "platform/UniqueFd.h"

#include <unistd.h>

namespace qv {

void UniqueFd::_close_descriptor(int fd) noexcept { ::close(fd); }

}  // namespace qv
