// Where the servos point the camera: the bridge's own starting positions
// until a tracking record, a tracking request or a servo command moves them.
// Read by a frame dump, which says where its picture was taken.
//
// Threads: any. It takes no other lock, so a job may read it under its own.
#pragma once

#include "platform/mutex.h"

struct PanTilt {
  int pan = 145, tilt = 115;
};

class CameraAim {
 public:
  PanTilt get() {
    platform::MutexLock hold(mutex_);
    return aim_;
  }
  void set(int pan, int tilt) {
    platform::MutexLock hold(mutex_);
    aim_ = PanTilt{pan, tilt};
  }

 private:
  platform::Mutex mutex_;
  PanTilt aim_ GUARDED_BY(mutex_);
};
