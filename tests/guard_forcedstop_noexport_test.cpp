// A device-layer hang in a program linked without exporting its symbols, as most programs are:
// the forced stop still finds the key module among the program's own frames.
#include <dlfcn.h>
#include <signal.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <string>
#include <thread>

#include "JogTestSupport.h"
#include "jog/JogGuard.h"
#include "jogplatform/Kre.h"
#include "jogplatform/Properties.h"

using namespace Optik::Utils::Jog;

namespace NoExportTest {

// A child process registers a function guard on a detached thread that then never returns, and the
// parent checks what the child wrote to standard error before SIGKILL ended it. The parent first
// confirms that the dynamic symbol table cannot name the stuck method, so the class name in the
// report must have been found another way.
constexpr unsigned kDeviceModule = 0x187001;  // "CamDevice"

void writeStderr(const std::string& text) {
  // Unbuffered, because SIGKILL would discard text still held in a stdio buffer.
  const ssize_t ignored = write(2, text.data(), text.size());
  (void)ignored;
}

class StderrKreHook : public Optik::Host::KreHook {
 public:
  void onReport(const char* module, const char*, const char* text) override {
    writeStderr(std::string("<<KRE ") + module + "|" + text + "|KRE>>\n");
  }
};

class StuckNode {
 public:
  // Inlining would remove this method's own frame, and with it the class name the test looks for.
  __attribute__((noinline)) void process() {
    // With a null dispatch key the report names the key module instead, here StuckNode. The guard
    // is never unregistered.
    JogGuard::registerFuncGuard(kDeviceModule, "Test", "processFrame", "process a frame", 100, 0,
                                nullptr, &mHandle);
    for (;;) std::this_thread::sleep_for(std::chrono::milliseconds(mPauseMs));
  }

  int mHandle = 0;
  int mPauseMs = 50;
};

}  // namespace NoExportTest

TEST(ForcedStopWithoutExports, DeviceLayerHangFindsTheNodeInTheProgramsOwnFrames) {
  void (NoExportTest::StuckNode::*method)() = &NoExportTest::StuckNode::process;
  void* address = nullptr;
  memcpy(&address, &method, sizeof(address));  // a non-virtual member: the code address
  Dl_info info{};
  // Passes if dladdr finds no object, or finds one but no symbol starting exactly at this address.
  ASSERT_TRUE(dladdr(address, &info) == 0 || info.dli_saddr != address)
      << "the suite must be linked without exporting its symbols";

  const JogTest::ChildResult result = JogTest::runInChild([] {
    Optik::Host::setProperty("persist.vendor.debug.camera.jog.apiabortms", "300");
    Optik::Host::setProperty("vendor.debug.camera.jog.rwarnms", "100");
    Optik::Host::setProperty("vendor.debug.camera.jog.intms", "20");
    Optik::Host::setProperty("vendor.debug.camera.jog.guardreset", "7");
    static NoExportTest::StderrKreHook hook;
    Optik::Host::setKreHook(&hook);
    JogGuard::onInit();
    // The temporary node lives until process() returns, which is never, so the registered handle
    // pointer stays valid.
    std::thread([] { NoExportTest::StuckNode().process(); }).detach();
    for (;;) std::this_thread::sleep_for(std::chrono::seconds(1));
  });
  const std::string& err = result.stderrText;
  EXPECT_TRUE(result.signaled && result.signal == SIGKILL) << err;
  EXPECT_NE(err.find("<<KRE Camera/JogGuard|CamDevice/processFrame TIMEOUT\nCRDISPATCH_KEY:"
                     "CamDevice function TIMEOUT, key module: StuckNode|KRE>>"),
            std::string::npos)
      << err;
  EXPECT_NE(err.find("(NoExportTest::StuckNode::process()+"), std::string::npos) << err;
}
