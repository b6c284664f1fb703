// A library the back-trace suite loads after the unwinder's first use. It is built with hidden
// visibility: only the entry point below is a dynamic symbol, so its inner step can be named only
// from the library's full symbol table.
namespace BacktraceTestLib {

__attribute__((noipa)) void hiddenStep(void (*callback)(void*), void* data, int* callLine) {
  *callLine = __LINE__ + 1;
  callback(data);
  asm volatile("" ::: "memory");  // keeps the call from becoming a jump
}

}  // namespace BacktraceTestLib

// Runs callback from inside hiddenStep; callLine receives the line of that call.
extern "C" __attribute__((visibility("default"))) void backtraceTestLibRun(void (*callback)(void*),
                                                                           void* data,
                                                                           int* callLine) {
  BacktraceTestLib::hiddenStep(callback, data, callLine);
  asm volatile("" ::: "memory");
}
