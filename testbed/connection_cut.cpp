#include "testbed/connection_cut.h"

#include <filesystem>
#include <vector>

#include "platform/child_process.h"
#include "platform/net_namespace.h"

namespace testing_support {

namespace {

constexpr const char* NFT = "/usr/sbin/nft";
constexpr int NFT_BOUND_MS = 10000;

// Runs nft with the words of one command; true when it succeeded.
bool nft(const std::vector<std::string>& words) {
  std::vector<std::string> argv = {NFT};
  argv.insert(argv.end(), words.begin(), words.end());
  platform::ChildProcess child;
  int exitCode = -1;
  return child.start(argv) && child.waitExit(NFT_BOUND_MS, &exitCode) && exitCode == 0;
}

}  // namespace

bool enterNamespaceForCuts(std::string* why) {
  if (!std::filesystem::exists(NFT)) {
    *why = std::string("needs nft (") + NFT + ") to cut a connection";
    return false;
  }
  if (!platform::enterOwnNetworkNamespace(why)) {
    *why = "needs a network namespace of its own (root or CAP_SYS_ADMIN): " + *why;
    return false;
  }
  return nft({"add", "table", "inet", "cut"}) &&
         nft({"add", "chain", "inet", "cut", "input",
              "{ type filter hook input priority 0 ; policy accept ; }"});
}

bool cutConnection(int localPort) {
  const std::string port = std::to_string(localPort);
  // Loopback packets pass the input hook once each way.
  return nft({"add", "rule", "inet", "cut", "input", "tcp", "sport", port, "drop"}) &&
         nft({"add", "rule", "inet", "cut", "input", "tcp", "dport", port, "drop"});
}

}  // namespace testing_support
