// A library the crash-frames suite loads after the crash hook went in. Hidden visibility, as a
// component library built without exporting its inner functions: only the entry point is a
// dynamic symbol. Each step's fault or call line is published, so the suite can check the
// symbolised frames against the source.
namespace CrashFramesTestLib {

// The null store is the point: keep the undefined-behaviour checker from reporting it first.
__attribute__((noipa, no_sanitize("undefined"))) void faultingStep(int* lines) {
  lines[0] = __LINE__ + 1;
  *static_cast<volatile int*>(nullptr) = 1;
}

__attribute__((noipa)) void middleStep(int* lines) {
  lines[1] = __LINE__ + 1;
  faultingStep(lines);
  asm volatile("" ::: "memory");  // keeps the call from becoming a jump
}

__attribute__((noipa)) void outerStep(int* lines) {
  lines[2] = __LINE__ + 1;
  middleStep(lines);
  asm volatile("" ::: "memory");
}

}  // namespace CrashFramesTestLib

// Faults three calls deep; lines[0..2] receive the lines of the fault and of the two calls.
extern "C" __attribute__((visibility("default"))) void crashFramesLibFault(int* lines) {
  CrashFramesTestLib::outerStep(lines);
  asm volatile("" ::: "memory");
}
