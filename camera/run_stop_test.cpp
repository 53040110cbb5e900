#include "camera/run_stop.h"

#include <gtest/gtest.h>

#include "state/bridge_state.h"

namespace {

// A stop and a new request in one chunk: the request lowers the flag again,
// yet the run under way ends, and the run that the request starts is ended
// only by a later stop (or the shutdown).
TEST(RunStop, EndsTheRunUnderWayAndNotTheRunRequestedAfterIt) {
  RunStop stop;
  const StopCondition underWay = stop.condition();
  EXPECT_FALSE(underWay.holds());

  stop.request();
  EXPECT_TRUE(stop.raised());
  stop.clearForRequest();
  EXPECT_FALSE(stop.raised());
  EXPECT_TRUE(underWay.holds()) << "the request's clearing undid the stop";

  const StopCondition requestedAfter = stop.condition();
  EXPECT_FALSE(requestedAfter.holds()) << "ended by the stop that came before its request";
  shutdownFlag = true;
  EXPECT_TRUE(requestedAfter.holds()) << "the shutdown ends every run";
  shutdownFlag = false;
  stop.request();
  EXPECT_TRUE(requestedAfter.holds());
  stop.clearForRequest();
}

// The shutdown raises the stop of every camera run in one call, also of a
// run whose flag was lowered by a request just before.
TEST(RunStop, TheShutdownRaisesEveryRunsStop) {
  RunStop* const stops[] = {&stopDump, &stopTrack, &followStop};
  StopCondition runs[3];
  for (int i = 0; i < 3; ++i) {
    stops[i]->clearForRequest();
    runs[i] = stops[i]->condition();
  }
  raiseEveryRunStop();
  for (int i = 0; i < 3; ++i) {
    EXPECT_TRUE(stops[i]->raised()) << i;
    stops[i]->clearForRequest();
    EXPECT_TRUE(runs[i].holds()) << i;
    stops[i]->clearForRequest();
  }
}

}  // namespace
