// Reports a request through the platform sink, prints a module name and calls the start-up
// helpers, using only the installed headers and libraries.
#include <cstdio>
#include <cstring>

#include "jog/JogInitializerImpl.h"
#include "jog/JogTable.h"
#include "jog/Jogger.h"
#include "jog/PlatformJogger.h"
#include "jogplatform/Log.h"

namespace {

class CountingHook : public Optik::Host::LogHook {
 public:
  void onLog(int, const char* tag, const char* text) override {
    if (strcmp(tag, "Jog") == 0 && strstr(text, "M[Jog:40087001]") != nullptr) ++lines;
    fprintf(stdout, "%s: %s\n", tag, text);
  }
  int lines = 0;
};

}  // namespace

int main() {
  using namespace Optik::Utils::Jog;
  CountingHook hook;
  Optik::Host::setLogHook(&hook);
  Jogger* sink = Jogger::active();
  sink->onLogEnter(JOG_MODULE_ID, "installCheck", AppRequest, 1);
  sink->onLogExit(JOG_MODULE_ID, "installCheck", AppRequest, 1);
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
  printf("install check passed\n");
  return 0;
}
