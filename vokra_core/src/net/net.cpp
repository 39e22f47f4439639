#include "vokra_core/net/net.h"

namespace vokra::net {

void Initialize() {}

}  // namespace vokra::net
