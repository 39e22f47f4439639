#pragma once

namespace vokra::net {

// Start-up hook of the networking code, called before anything else. POSIX sockets need no
// library initialisation, so it has nothing to do here.
void Initialize();

}  // namespace vokra::net
