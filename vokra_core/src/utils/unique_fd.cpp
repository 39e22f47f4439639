/*
 * Closes the descriptor at most once, forgetting it even on failure.
 */
#include "vokra_core/utils/unique_fd.h"

#include <unistd.h>

namespace vokra {

bool UniqueFd::Close() { return _fd < 0 || ::close(std::exchange(_fd, -1)) == 0; }

}  // namespace vokra
