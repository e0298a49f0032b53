#include "dravelon.h"

#include <cfenv>

#include "entry/entry.h"

namespace {

// The measures are defined in round-to-nearest with no trap enabled; the
// host's own environment (rounding, traps, flags) comes back on every exit.
class DefaultFloatingPointEnvironment {
 public:
  DefaultFloatingPointEnvironment() {
    std::fegetenv(&host_);
    std::fesetenv(FE_DFL_ENV);
  }
  ~DefaultFloatingPointEnvironment() { std::fesetenv(&host_); }
  DefaultFloatingPointEnvironment(const DefaultFloatingPointEnvironment&) = delete;
  DefaultFloatingPointEnvironment& operator=(const DefaultFloatingPointEnvironment&) = delete;

 private:
  std::fenv_t host_;
};

}  // namespace

extern "C" int Dravelon(const unsigned char* frameData, const int32_t* circles,
                        unsigned char** window1, unsigned char** window2) {
  const DefaultFloatingPointEnvironment environment;
  return dravelon::AssessFrame(frameData, circles, window1, window2);
}
