// A private X server for tests that open real windows.
#pragma once

#include <sys/types.h>

#include <string>

namespace fw::test {

// Xvfb starts a virtual X server on a free display and stops it when
// destroyed. display() is empty when no server could be started (the program
// is missing, or it did not come up within ten seconds).
class Xvfb {
 public:
  Xvfb();
  ~Xvfb();
  Xvfb(const Xvfb&) = delete;
  Xvfb& operator=(const Xvfb&) = delete;
  const std::string& display() const { return display_; }
  // Installed is true when the Xvfb program is on this machine.
  static bool Installed();

 private:
  pid_t pid_ = -1;
  std::string display_;
};

}  // namespace fw::test
