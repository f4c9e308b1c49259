// One log line per spell of errors: the first error of a spell is said, the
// ones after it only counted, and the good exchange that ends the spell says
// how many there were.
#pragma once

#include <cstdint>

class ErrorSpell {
 public:
  // `count` errors: true when they begin a spell (say it).
  bool error(uint32_t count = 1) {
    const bool begins = count_ == 0 && count > 0;
    count_ += count;
    return begins;
  }
  // A good exchange: the spell's count when this ends one (say it), else 0.
  uint32_t good() {
    const uint32_t ended = count_;
    count_ = 0;
    return ended;
  }

 private:
  uint32_t count_ = 0;
};
