// Another copy of the game, as far as the single-instance rule can tell: it
// holds what a running copy holds for as long as this object lives.
#pragma once

namespace platform_test {

class RunningCopy {
 public:
  RunningCopy();
  ~RunningCopy();
  RunningCopy(const RunningCopy&) = delete;
  RunningCopy& operator=(const RunningCopy&) = delete;
  // False when it could not be made to look like one.
  bool held() const { return held_; }

 private:
  bool held_ = false;
  void* state_ = nullptr;
};

}  // namespace platform_test
