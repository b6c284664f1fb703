// Host exception report and trace pause. A report goes out as ERROR log entries under the tag
// "Kre" and, when JOG_KRE_DIR names a folder, as a new file kre_<pid>_<stamp>.txt there (never
// overwriting). A hook may capture reports.
#pragma once

namespace Optik {
namespace Utils {
namespace Kre {

void triggerKreException(const char* module, const char* path, const char* format, ...)
    __attribute__((format(printf, 3, 4)));
// Stops ftrace recording when the tracefs marker is in use.
void triggerTracePause();

}  // namespace Kre
}  // namespace Utils

namespace Host {

class KreHook {
 public:
  virtual void onReport(const char* module, const char* path, const char* text) = 0;

 protected:
  ~KreHook() = default;
};

void setKreHook(KreHook* hook);

}  // namespace Host
}  // namespace Optik
