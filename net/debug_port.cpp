#include "net/debug_port.h"

// Made once and never destroyed (see the header).
std::atomic<std::shared_ptr<ClientPort>>& debugPort = *new std::atomic<std::shared_ptr<ClientPort>>;
