// Placeholder until line following is built.
#include "follow/line_follow.h"

std::atomic<bool> followStop{false};

void startLineFollowing() { followStop = false; }
void lineFollowThread(void*) {}
int lineFollowLoop() { return 0; }
void stopLineFollowing() { followStop = true; }
