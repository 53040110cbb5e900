// A network namespace of the test's own, in which a firewall rule can cut a
// connection without FIN or RST while nothing outside is touched.
#pragma once

#include <string>

namespace platform {

// Moves the calling thread (and the processes it starts from now on) into a
// new network namespace whose loopback interface is up. False, with *why,
// where that is not allowed (no CAP_SYS_ADMIN, or no namespaces).
bool enterOwnNetworkNamespace(std::string* why);

}  // namespace platform
