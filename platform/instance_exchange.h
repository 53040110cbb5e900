// What the single instance is on every system, apart from the system's own
// names and calls (single_instance.cpp and its Windows twin): the words a
// later copy and the running copy exchange, how long each waits, and the
// sentences of a claim that fails.
#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "platform/single_instance.h"
#include "platform/time_left.h"

namespace platform::instance {

// The running copy waits this long for a request (and for its answer to be
// taken), so that a caller that says nothing cannot hold it.
constexpr int REQUEST_WAIT_MS = 1000;

// One read of at most n bytes, waiting at most timeoutMs: the count, or 0 or
// -1 when nothing (more) comes.
using ReadSome = std::function<long(char* into, size_t n, int timeoutMs)>;
// Sends all of text; true when it went.
using SendAll = std::function<bool(std::string_view text)>;

// The running copy's side of one connection: a later copy's request is
// answered and the front-request handler called. False when the caller said
// something else, or nothing within REQUEST_WAIT_MS.
bool answerFrontRequest(const ReadSome& read, const SendAll& send);

// A later copy's side of one connection: whether the other end answers the
// request as a bridge by the deadline.
bool answersAsABridge(const ReadSome& read, const SendAll& send, SteadyTime deadline);

// A later copy asks the running one: reach() tries once to reach it and
// gives the claim, or nothing when nobody listens yet (a copy that has just
// taken the name may not listen yet). Tried again a few times a second
// until the answer's wait is over; then nobodyAnswered() says what holds
// the name.
InstanceClaimResult askUntilReached(
    const std::function<std::optional<InstanceClaimResult>(SteadyTime deadline)>& reach,
    const std::function<InstanceClaimResult()>& nobodyAnswered);

// The sentences of a claim (InstanceClaimResult::detail); who is "process
// 123" or "a process", where a file or pipe of the system's.
std::string withReason(const std::string& what, int error);
std::string listensWithoutBeingABridge(const std::string& who, const std::string& where);
std::string listensWithoutAnswering(const std::string& who, const std::string& where);
std::string holdsWithoutBeingABridge(const std::string& who, const std::string& what);
// The claim when the thread that answers later copies cannot start.
InstanceClaimResult noRequestThread();

}  // namespace platform::instance
