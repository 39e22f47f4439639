#include "vokra_debugger/peer_text.h"

namespace vokra::dbg {

// One pass over the text: a server's log line can be megabytes, and the network thread that
// prints it must not fall behind its peer meanwhile.
std::string PrintablePeerText(std::string_view text) {
    std::string printable;
    printable.reserve(text.size());
    for (size_t at = 0; at < text.size();) {
        const size_t special = text.find_first_of(std::string_view("\n\0", 2), at);
        if (special == std::string_view::npos) {
            printable.append(text.substr(at));
            break;
        }
        printable.append(text.substr(at, special - at));
        if (text[special] == '\0') {
            printable += "\\x00";
        } else {
            printable += '\n';
            if (special + 1 < text.size()) printable.append(kContinuationPrefix);
        }
        at = special + 1;
    }
    return printable;
}

}  // namespace vokra::dbg
