#include "RunData.h"

namespace JogView {

const char* markerLabel(Marker::Kind kind) {
  switch (kind) {
    case Marker::TooLong:
      return "TOO LONG";
    case Marker::Timeout:
      return "TIMEOUT";
    case Marker::ForceStop:
      return "FORCE STOP";
    case Marker::StopWarning:
      return "STOP WARNING";
    case Marker::Overtime:
      return "routine overtime";
    case Marker::Crash:
      return "crash";
  }
  return "?";
}

}  // namespace JogView
