// The reporting macros expand in the component's own scope. Each names what it uses from the
// global namespace down, so a component's own Jogger, kTag, string, detail or std (a namespace, a
// type or a local) cannot capture a name inside the expansion.
#include <gtest/gtest.h>

#include <cstdarg>
#include <cstdio>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "JogGuardMonitor.h"
#include "JogGuardTestPeer.h"
#include "JogTestSinks.h"
#include "jog/CamJog.h"

namespace {

namespace jog = ::Optik::Utils::Jog;

constexpr uint32_t kModule = 0x1004001;  // feature-pipe node, streaming

// Every event that reaches it, as one line of text.
JogTest::EventSink sHook;

}  // namespace

// Called from the shadowed scope, which cannot spell std:: or the library's names itself.
namespace HygieneCheck {

// Exactly one event reached the sink since the last check, and it contains expected.
void expectOne(const char* expected, int line) {
  const std::vector<std::string> events = sHook.take();
  ASSERT_EQ(events.size(), 1u) << "at line " << line << ", expecting " << expected;
  EXPECT_NE(events[0].find(expected), std::string::npos) << "at line " << line << ": " << events[0];
}

void expectNone(int line) { EXPECT_TRUE(sHook.take().empty()) << "at line " << line; }

// How many function guards the calling thread has open: a probe guard's depth, less its own.
int openFuncGuards() {
  jog::JogFuncGuard probe(kModule, "Hygiene", "probe", "probe()", 60000);
  return (probe.handle() & 0xff) - 1;
}

int32_t activeGuards() { return jog::JogGuardTestPeer::guardCount(); }

}  // namespace HygieneCheck

// A component whose own namespace declares names an unqualified lookup inside a macro would find
// first, down to a namespace Optik of its own.
namespace Component {
namespace std {}
namespace detail {}
namespace Optik {
namespace Utils {
namespace Jog {
namespace detail {}
}  // namespace Jog
}  // namespace Utils
}  // namespace Optik
struct Jogger {};
struct JogFuncLife {};
struct JogGuard {};
struct JogRuntimeDiag {};
struct JogFuncGuard {};
struct JogReqGuard {};
struct JogRoutineOvertime {};
struct JogTimeBomb {};
using string = int;
constexpr int kTag = 0;

#define EXPECT_ONE(text) ::HygieneCheck::expectOne((text), __LINE__)
#define EXPECT_NONE() ::HygieneCheck::expectNone(__LINE__)

// Every public macro once, from a scope whose locals shadow the same names again.
void reportEverything() {
  [[maybe_unused]] const int Jogger = 1, JogFuncLife = 2, JogGuard = 3, JogRuntimeDiag = 4,
                             kTag = 5, string = 6, detail = 7, std = 8, Optik = 9, Utils = 10,
                             Jog = 11, uint32_t = 12, int32_t = 13, int64_t = 14,
                             matchModFilter = 15, logDetails = 16, JogFuncGuard = 17,
                             JogReqGuard = 18, JogRoutineOvertime = 19, JogTimeBomb = 20;
  const unsigned serials[] = {21, 22};

  CAM_JOG_ENTER(kModule, ::Optik::Utils::Jog::AppRequest, 7);
  EXPECT_ONE("enter 1004001 reportEverything 1 7");
  CAM_JOG_EXIT(kModule, ::Optik::Utils::Jog::AppRequest, 7);
  EXPECT_ONE("exit 1004001 reportEverything 1 7");
  CAM_JOG_SUBREQS(kModule, ::Optik::Utils::Jog::AppRequest, 7, ::Optik::Utils::Jog::PipelineFrame,
                  serials, 2);
  EXPECT_ONE("subreqs 1004001 reportEverything 1 7 -> 3 21,22");
  CAM_JOG_SUBREQ(kModule, ::Optik::Utils::Jog::AppRequest, 7, ::Optik::Utils::Jog::PipelineFrame,
                 23);
  EXPECT_ONE("subreqs 1004001 reportEverything 1 7 -> 3 23");
  CAM_JOG_DISCARD(kModule, ::Optik::Utils::Jog::PipelineFrame, serials, 2);
  EXPECT_ONE("discard 1004001 reportEverything 3 21,22");
  CAM_JOG_DISCARD1(kModule, ::Optik::Utils::Jog::PipelineFrame, 23);
  EXPECT_ONE("discard 1004001 reportEverything 3 23");
  CAM_JOG_FLUSH(2);
  EXPECT_ONE("flush 2");

  {
    CAM_JOG_FUNC(kModule, "Hygiene");
    EXPECT_ONE("func 1004001 Hygiene reportEverything 0");
  }
  EXPECT_ONE("func 1004001 Hygiene reportEverything 4");
  {
    CAM_JOG_FUNC_EXT(kModule, "Hygiene", 1, 2, 3);
    EXPECT_ONE("funcext 1004001 Hygiene reportEverything 0 1 2 3");
  }
  EXPECT_ONE("funcext 1004001 Hygiene reportEverything 4 1 2 3");
  {
    CAM_JOG_SCOPE(kModule, "Hygiene", "scope");
    EXPECT_ONE("func 1004001 Hygiene scope 1");
  }
  EXPECT_ONE("func 1004001 Hygiene scope 5");
  {
    CAM_JOG_SCOPE_EXT(kModule, "Hygiene", "scopeExt", 4, 5, 6);
    EXPECT_ONE("funcext 1004001 Hygiene scopeExt 1 4 5 6");
  }
  EXPECT_ONE("funcext 1004001 Hygiene scopeExt 5 4 5 6");
  {
    CAM_JOG_SECTION(kModule, "Hygiene", "section");
    EXPECT_ONE("func 1004001 Hygiene section 2");
  }
  EXPECT_ONE("func 1004001 Hygiene section 6");

  CAM_JOG_DETAILS(kModule, "Hygiene", ::Optik::Utils::Jog::DETAILS_INFO, "generic %d", 1);
  EXPECT_ONE("details 1004001 Hygiene 3 generic 1");
  CAM_JOG_DETAILS_E(kModule, "Hygiene", "error %d", 2);
  EXPECT_ONE("details 1004001 Hygiene 1 error 2");
  CAM_JOG_DETAILS_W(kModule, "Hygiene", "warning %d", 3);
  EXPECT_ONE("details 1004001 Hygiene 2 warning 3");
  CAM_JOG_DETAILS_I(kModule, "Hygiene", "info %d", 4);
  EXPECT_ONE("details 1004001 Hygiene 3 info 4");
  CAM_JOG_DETAILS_D(kModule, "Hygiene", "debug %d", 5);
  EXPECT_ONE("details 1004001 Hygiene 4 debug 5");
  CAM_JOG_DETAILS_DX(kModule, "Hygiene", "extra %d", 6);
  EXPECT_ONE("details 1004001 Hygiene 5 extra 6");
  CAM_JOG_DETAILS_V(kModule, "Hygiene", "verbose %d", 7);
  EXPECT_ONE("details 1004001 Hygiene 6 verbose 7");
  CAM_JOG_VALUE(kModule, "Hygiene", "depth", 8);
  EXPECT_ONE("value 1004001 Hygiene depth 8");

  // Past a threshold of -1 ms at once: one warning line each, no waiting.
  { CAM_JOG_TAG_OVERTIME(kModule, "Hygiene", "plain", -1); }
  EXPECT_ONE("details 1004001 Hygiene 2 [plain] executed");
  { CAM_JOG_TAG_OVERTIME(kModule, "Hygiene", "keyed", -1, 9); }
  EXPECT_ONE("key = 9(0x9)");
  { CAM_JOG_TAG_OVERTIMEF(kModule, "Hygiene", "texted", -1, "after frame"); }
  EXPECT_ONE("TOO LONG: after frame");

  // Released past their warning time of 0: one final line each.
  {
    auto bomb = CAM_JOG_TIMEBOMB(kModule, 42, "owner", 0, 60000);
    EXPECT_NONE();
  }
  EXPECT_ONE("TimeBomb 42 of M[");
  {
    auto bomb = CAM_JOG_TIMEBOMB_VERBOSE(kModule, "merge", "owner", 0, 60000);
    EXPECT_NONE();
  }
  EXPECT_ONE("TimeBomb [merge] of M[");

  // Guards report nothing until they are late; the watchdog's own counts show them.
  {
    CAM_JOG_FUNC_GUARD(kModule, "Hygiene", 60000);
    EXPECT_EQ(::HygieneCheck::openFuncGuards(), 1);
  }
  {
    CAM_JOG_FUNC_GUARD_EXT(kModule, "Hygiene", 60000, 120000, "owner");
    EXPECT_EQ(::HygieneCheck::openFuncGuards(), 1);
  }
  EXPECT_EQ(::HygieneCheck::openFuncGuards(), 0);
  const auto guards = ::HygieneCheck::activeGuards();
  CAM_JOG_REQ_GUARD(kModule, ::Optik::Utils::Jog::AppRequest, 30, 60000);
  EXPECT_EQ(::HygieneCheck::activeGuards(), guards + 1);
  CAM_JOG_REQ_GUARD_MODIFY(kModule, ::Optik::Utils::Jog::AppRequest, 30, 90000);
  CAM_JOG_REQ_UNGUARD(kModule, ::Optik::Utils::Jog::AppRequest, 30);
  EXPECT_EQ(::HygieneCheck::activeGuards(), guards);
  {
    CAM_JOG_REQ_GUARD_SCOPE(kModule, ::Optik::Utils::Jog::AppRequest, 31, 60000);
    EXPECT_EQ(::HygieneCheck::activeGuards(), guards + 1);
  }
  EXPECT_EQ(::HygieneCheck::activeGuards(), guards);
  EXPECT_NONE();
}

#undef EXPECT_ONE
#undef EXPECT_NONE

}  // namespace Component

namespace {

// Every filter open, file mode (details reach the sink, not the log), tracker off, request
// guards allowed as if the patrol had started; the previous state comes back afterwards.
class MacroHygiene : public ::testing::Test {
 protected:
  void SetUp() override {
    mSink = jog::Jogger::sJogger.load();
    mMode = jog::Jogger::sMode.load();
    mReqMask = jog::Jogger::sModFilterMask.load();
    mFuncMask = jog::JogFuncLife::sModFilterMask.load();
    mDetailsMask = jog::Jogger::sNormalDetailsMask.load();
    mLevel = jog::Jogger::sDetailsLevel.load();
    mDiag = jog::JogRuntimeDiag::sDiag.load();
    mReqGuards = jog::JogGuardTestPeer::reqGuardEnabled().load();
    jog::Jogger::sJogger.store(&sHook);
    jog::Jogger::sMode.store(jog::kModeFile);
    jog::Jogger::sModFilterMask.store(0xFFFFF000);
    jog::JogFuncLife::sModFilterMask.store(0xFFFFF000);
    jog::Jogger::sNormalDetailsMask.store(0xFFFFFFFF);
    jog::Jogger::sDetailsLevel.store(jog::DETAILS_VERBOSE);
    jog::JogRuntimeDiag::sDiag.store(nullptr);
    jog::JogGuardTestPeer::reqGuardEnabled().store(true);
    sHook.take();
  }
  void TearDown() override {
    jog::Jogger::sJogger.store(mSink);
    jog::Jogger::sMode.store(mMode);
    jog::Jogger::sModFilterMask.store(mReqMask);
    jog::JogFuncLife::sModFilterMask.store(mFuncMask);
    jog::Jogger::sNormalDetailsMask.store(mDetailsMask);
    jog::Jogger::sDetailsLevel.store(mLevel);
    jog::JogRuntimeDiag::sDiag.store(mDiag);
    jog::JogGuardTestPeer::reqGuardEnabled().store(mReqGuards);
  }

 private:
  jog::Jogger* mSink = nullptr;
  uint32_t mMode = 0;
  uint32_t mReqMask = 0;
  uint32_t mFuncMask = 0;
  uint32_t mDetailsMask = 0;
  int32_t mLevel = 0;
  decltype(jog::JogRuntimeDiag::sDiag.load()) mDiag = nullptr;
  bool mReqGuards = false;
};

TEST_F(MacroHygiene, EveryMacroWorksFromAScopeThatShadowsItsNames) {
  Component::reportEverything();
}

}  // namespace
