// Cutting a connection without FIN or RST, as a lost Wi-Fi link does: the
// test moves into a network namespace of its own, and a firewall rule there
// drops every packet to and from one local port on the loopback interface.
#pragma once

#include <string>

namespace testing_support {

// Enters a new network namespace (loopback up) and checks that nft is
// there. False, with *why saying what is missing, where either is not
// possible (the test then skips). Call it before anything is started: only
// what the calling thread starts afterwards is in the namespace.
bool enterNamespaceForCuts(std::string* why);

// Drops every packet from or to the given local port from now on.
bool cutConnection(int localPort);

}  // namespace testing_support
