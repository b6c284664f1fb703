// The counted initializer: the first one alive configures the library from system properties,
// the last one to end takes the configuration down again.
//
// Threading: initializers must not be created or ended concurrently with each other.
#pragma once

namespace Optik {
namespace Utils {
namespace Jog {

class JogInitializerImpl;

class JogInitializer {
 public:
  JogInitializer();
  ~JogInitializer();
  JogInitializer(const JogInitializer&) = delete;
  JogInitializer& operator=(const JogInitializer&) = delete;

 private:
  JogInitializerImpl* mImpl;
};

}  // namespace Jog
}  // namespace Utils
}  // namespace Optik
