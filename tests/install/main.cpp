// Reports a request through the platform sink, prints a module name, dumps the tracker and calls
// the start-up helpers, using only the installed headers and libraries.
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "jog/CamJog.h"  // what components include; it needs C++17
#include "jog/JogInitializerImpl.h"
#include "jog/JogRTDiagImpl.h"
#include "jog/JogRuntimeDiag.h"
#include "jog/JogTable.h"
#include "jog/Jogger.h"
#include "jog/PlatformJogger.h"
#include "jogplatform/IPrinter.h"
#include "jogplatform/Log.h"

namespace {

// Echoes each line it receives and counts those tagged exactly "Jog" whose text also names module
// 40087001, so other output can't raise the count.
class CountingHook : public Optik::Host::LogHook {
 public:
  void onLog(int, const char* tag, const char* text) override {
    if (strcmp(tag, "Jog") == 0 && strstr(text, "M[Jog:40087001]") != nullptr) ++lines;
    fprintf(stdout, "%s: %s\n", tag, text);
  }
  int lines = 0;
};

class TextPrinter : public Optik::IPrinter {
 public:
  void printLine(const char* line) override {
    text += line;
    text += '\n';
  }
  std::string text;
};

// The tracker's dumps of one held request, to a printer and to a descriptor.
bool dumpsShowTheHeldRequest() {
  using namespace Optik::Utils::Jog;
  // The text holds the type and serial passed to onLogEnter below, AppRequest and 7; both dumps
  // must contain it, trailing space included.
  constexpr const char* kHeld = "R AppRequest:7(AppRequest:7) in M[Jog:40087001] ";
  JogRuntimeDiag::onInit();
  // No exit follows until both dumps are taken, so request 7 is still held while they run.
  JogRuntimeDiag::onLogEnter(JOG_MODULE_ID, AppRequest, 7);
  TextPrinter printer;
  JogRTDiagImpl::sSingleton.debugDump(printer);
  int fds[2];
  std::string written;
  // If no pipe can be made, written stays empty and the final comparison returns false.
  if (pipe(fds) == 0) {
    // Nothing reads the pipe until this call returns, so the dump has to fit in the pipe's buffer.
    JogRTDiagImpl::sSingleton.dumpToFile(fds[1], "dump: ");
    // With the write end closed, read returns 0 once the data is drained; left open, the loop
    // below would wait forever.
    close(fds[1]);
    char buf[512];
    ssize_t n;
    while ((n = read(fds[0], buf, sizeof buf)) > 0) written.append(buf, static_cast<size_t>(n));
    close(fds[0]);
  }
  JogRuntimeDiag::onLogExit(JOG_MODULE_ID, AppRequest, 7);
  JogRuntimeDiag::onUninit();
  printf("%s%s", printer.text.c_str(), written.c_str());
  // rfind at position 0 tests for a prefix: the printer's dump must open with its time line, the
  // descriptor's with "dump: " and the held request directly.
  return printer.text.rfind("Dump time: ", 0) == 0 &&
         printer.text.find(kHeld) != std::string::npos &&
         written.rfind(std::string("dump: ") + kHeld, 0) == 0;
}

}  // namespace

int main() {
  using namespace Optik::Utils::Jog;
  CountingHook hook;
  Optik::Host::setLogHook(&hook);
  Jogger* sink = Jogger::active();
  sink->onLogEnter(JOG_MODULE_ID, "installCheck", AppRequest, 1);
  sink->onLogExit(JOG_MODULE_ID, "installCheck", AppRequest, 1);
  // Ends the counting before the start-up helpers run, so hook.lines covers just the enter and
  // exit above: 2.
  Optik::Host::setLogHook(nullptr);

  // The start-up helpers the stack's own start-up code calls.
  JogInitializerImpl::setDefaultJoggerInInit();
  JogInitializerImpl::initForPlatform(JogInitializerImpl::PlatformParam{});
  const DetailsType level = JogInitializerImpl::getPlatformDefaultDetailsType();
  if (JogInitializerImpl::sInited != 0 || level < DETAILS_ERROR ||
      Jogger::sJogger != getDefaultJogger()) {
    fprintf(stderr, "install check failed: start-up helpers\n");
    return 1;
  }

  const char* name = moduleNameOrUnknown(JOG_MODULE_ID);
  printf("module %x is %s\n", JOG_MODULE_ID, name);
  if (hook.lines != 2 || strcmp(name, "Jog") != 0 || sink != getDefaultJogger()) {
    fprintf(stderr, "install check failed: %d lines, name %s\n", hook.lines, name);
    return 1;
  }
  if (!dumpsShowTheHeldRequest()) {
    fprintf(stderr, "install check failed: the tracker dumps miss the held request\n");
    return 1;
  }
  printf("install check passed\n");
  return 0;
}
