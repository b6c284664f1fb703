/*
 * Plays a camera pipeline by passing small Work records between module threads, sleeping where
 * real modules would compute and reporting progress through the CAM_JOG macros. run() issues
 * requests to the device stage from its caller's thread; handle() picks a handler by the stage's
 * role, and the handlers post onward until a Result returns to the device queue. mInFlight ties
 * the two ends together: run() raises it, onDeviceResult() lowers it, and one condition variable
 * serves both the limit and the final drain. start() must come before run(), and stop() releases a
 * stalled module before it joins the threads.
 */
#include "Pipeline.h"

#include <pthread.h>

#include <cstdio>
#include <memory>

#include "jog/CamJog.h"

namespace JogSim {
namespace {

using namespace Optik::Utils::Jog;
using Clock = std::chrono::steady_clock;

constexpr int kGuardWarnMs = 500;         // function guards: well above any normal step
constexpr int kCaptureGuardWarnMs = 800;  // a multi-frame capture takes longer
constexpr uint32_t kMaxInFlight = 48;     // the watchdog watches at most 64 request guards
constexpr uint32_t kCaptureEvery = 10;    // request n is a capture when n % 10 == 4
constexpr uint32_t kCapturePhase = 4;
constexpr uint32_t kDiscardEvery = 17;  // the pipeline model drops every 17th request
constexpr uint32_t kStallFrom = 5;      // --hang: the first request from this one on stalls
constexpr uint32_t kCrashFrom = 8;      // --crash: the streaming pipe faults from this one on
constexpr uint32_t kCaptureSerialsPerApp = 4;
constexpr double kDrainTimeoutS = 10;
constexpr double kStalledDrainTimeoutS = 60;  // the watchdog should end the process before
// A two-frame capture sleeps 5 ms in all, far below this. With --slow at 200 ms on the capture
// feature it takes about 405 ms, which passes this limit but not the 800 ms function guard.
constexpr int kTimeBombWarnMs = 300;
constexpr int kTimeBombTimeoutMs = 5000;

// A capture takes 3 frames every other time, else 2; its CaptureRequest serials start at base.
uint32_t captureFrames(uint32_t app) { return (app / kCaptureEvery) % 2 == 1 ? 3 : 2; }
// The spacing of 4 exceeds the largest frame count, so serials of different captures never
// overlap: request 14 gets 56 to 58, and 59 stays unused.
uint32_t captureBase(uint32_t app) { return app * kCaptureSerialsPerApp; }

// Read through a volatile so the compiler cannot see (or diagnose) the fault it causes.
volatile uintptr_t gFaultAddress = 0x10;

}  // namespace

// post() indexes mStages by role while handle() switches on info->role, so kModules must be in the
// order of Role or work reaches the wrong handler.
Pipeline::Pipeline(const Options& options, RunStatus& status) : mOptions(options), mStatus(status) {
  for (size_t i = 0; i < kRoleCount; ++i) mStages[i].info = &kModules[i];
}

// Destroying a std::thread that is still joinable terminates the process, so the threads are
// joined here if the caller has not called stop().
Pipeline::~Pipeline() { stop(); }

void Pipeline::start() {
  // Taken before any thread starts; run() computes every due time from it.
  mStart = Clock::now();
  mStatus.startTicks.store(mStart.time_since_epoch().count(), std::memory_order_relaxed);
  // The lambda keeps a reference to the stage, which is valid because mStages is a member array
  // whose elements never move.
  for (Stage& stage : mStages) stage.thread = std::thread([this, &stage] { stageLoop(stage); });
  mStarted = true;
}

void Pipeline::stageLoop(Stage& stage) {
  pthread_setname_np(pthread_self(), stage.info->thread);
  for (;;) {
    const Work work = stage.queue.pop();
    if (work.kind == Work::Stop) return;
    handle(stage, work);
  }
}

void Pipeline::post(Role role, const Work& work) {
  mStages[static_cast<size_t>(role)].queue.push(work);
}

// Handlers call this as this->work(), because their parameter named work hides the method.
void Pipeline::work(uint32_t micros) {
  std::this_thread::sleep_for(std::chrono::microseconds(micros));
}

void Pipeline::run() {
  const auto period = std::chrono::duration<double>(1.0 / mOptions.rateHz);
  for (uint32_t i = 0;; ++i) {
    // Due times are counted from the start, not from the previous request, so delays do not add
    // up. After a wait for a free slot, overdue requests go out at once until the schedule is
    // caught up.
    const auto due = mStart + std::chrono::duration_cast<Clock::duration>(period * i);
    if (mOptions.durationS > 0) {
      // The limit is checked against the scheduled time and the request count is ignored: 2 s at 4
      // Hz issues i = 0 to 7, and i = 8, due at 2.0 s, ends the loop.
      if (std::chrono::duration<double>(due - mStart).count() >= mOptions.durationS) break;
    } else if (i >= mOptions.requests) {
      break;
    }
    std::this_thread::sleep_until(due);
    {
      std::unique_lock<std::mutex> lock(mFlightMutex);
      mFlightCond.wait(lock, [this] { return mInFlight < kMaxInFlight; });
      // Raised before the post, so the matching decrement in onDeviceResult() can never come first
      // and wrap the unsigned count.
      ++mInFlight;
    }
    const uint32_t app = i + 1;
    mStatus.counters.issued.fetch_add(1, std::memory_order_relaxed);
    // Serials start at 1, so the captures are requests 4, 14, 24 and so on.
    post(Role::Device, Work{Work::Process, app % kCaptureEvery == kCapturePhase, app});
  }

  const double timeout = mOptions.hang != nullptr ? kStalledDrainTimeoutS : kDrainTimeoutS;
  std::unique_lock<std::mutex> lock(mFlightMutex);
  if (!mFlightCond.wait_for(lock, std::chrono::duration<double>(timeout),
                            [this] { return mInFlight == 0; })) {
    fprintf(stderr, "\njogsim: %u requests still in flight after %.0f s; stopping anyway\n",
            mInFlight, timeout);
  }
  // Set before stop() runs, so joining the threads does not count as run time.
  mStatus.markEnd();
}

void Pipeline::stop() {
  // Makes a second call harmless, such as the destructor's after an explicit stop().
  if (!mStarted) return;
  mStarted = false;
  {
    // The flag changes under the mutex, so a stalling thread cannot test it, miss the notification
    // and then sleep for good.
    std::lock_guard<std::mutex> lock(mStallMutex);
    mReleaseStall = true;
  }
  mStallCond.notify_all();
  // By now the stall is released; otherwise the join below would wait forever for the stalled
  // thread.
  for (Stage& stage : mStages) stage.queue.push(Work{Work::Stop, false, 0});
  for (Stage& stage : mStages) {
    if (stage.thread.joinable()) stage.thread.join();
  }
}

// Entries of --slow for the same module add up: 100 and 50 make each stay 150 ms longer.
void Pipeline::maybeStall(Stage& stage, const Work& work) {
  // Every handler comes here inside its request's stay: --slow lengthens each stay here.
  for (const auto& [module, ms] : mOptions.slow) {
    if (module == stage.info) this->work(ms * 1000);
  }
  // Without --hang the pointer is null and matches no stage. The stall falls on the first request
  // from 5 on that reaches this module, which for a capture module is 14.
  if (mOptions.hang != stage.info || work.app < kStallFrom) return;
  // The exchange lets one call through; later requests pass, also after stop() has released the
  // stall.
  if (mStatus.stalled.exchange(true, std::memory_order_relaxed)) return;
  const uint32_t id = stage.info->id;
  CAM_JOG_DETAILS_W(id, stage.info->tag, "stalling on AppRequest %u on purpose (--hang)", work.app);
  fprintf(stderr,
          "\njogsim: %s (%x) stalls on AppRequest %u; the watchdog should end the "
          "process within a few seconds\n",
          stage.info->what, id, work.app);
  if (mOptions.hangInNode) {
    // Runs on the stalled stage's own thread, which puts the P1Node frame into that thread's back
    // trace.
    mP1Node.queueRequest(work);
    return;
  }
  std::unique_lock<std::mutex> lock(mStallMutex);
  mStallCond.wait(lock, [this] { return mReleaseStall; });
}

// Not inlined: the frame of this method is what the key-module search looks for.
__attribute__((noinline)) void Pipeline::P1Node::queueRequest(const Work& work) {
  CAM_JOG_DETAILS_W(moduleId(Role::P1Node), moduleInfo(Role::P1Node).tag,
                    "queueRequest: AppRequest %u waits for a sensor buffer", work.app);
  // Shares the pipeline's mutex and release flag, so stop() frees this wait just like the one in
  // maybeStall().
  std::unique_lock<std::mutex> lock(mPipeline.mStallMutex);
  mPipeline.mStallCond.wait(lock, [this] { return mPipeline.mReleaseStall; });
  asm volatile("" ::: "memory");  // keeps the wait from becoming the method's last jump
}

void Pipeline::maybeCrash(Stage& stage, const Work& work) {
  if (!mOptions.crash || work.app < kCrashFrom) return;
  const uint32_t id = stage.info->id;
  CAM_JOG_DETAILS_W(id, stage.info->tag, "faulting on purpose at AppRequest %u (--crash)",
                    work.app);
  fprintf(stderr,
          "\njogsim: %s (%x) faults at AppRequest %u; the crash hook writes the NE_ "
          "file\n",
          stage.info->what, id, work.app);
  *reinterpret_cast<volatile int*>(gFaultAddress) = 1;
}

void Pipeline::handle(Stage& stage, const Work& work) {
  // Results share the device queue with new requests, so a stalled device thread also stops
  // results from returning and slots from being freed.
  if (work.kind == Work::Result) {
    onDeviceResult(work);
    return;
  }
  ++stage.seen;
  switch (stage.info->role) {
    case Role::Device:
      onDeviceRequest(stage, work);
      break;
    case Role::PipelineModel:
      onPipelineModel(stage, work);
      break;
    case Role::P1Node:
      onP1Node(stage, work);
      break;
    case Role::P2StreamNode:
      onP2Node(stage, work, 600, S_P2Request, Role::StreamPipe);
      break;
    case Role::P2CaptureNode:
      onP2Node(stage, work, 900, C_P2Request, Role::CapturePipe);
      break;
    case Role::StreamPipe:
      onStreamPipe(stage, work);
      break;
    case Role::CapturePipe:
      onCapturePipe(stage, work);
      break;
    case Role::StreamFeatureA:
      onStreamFeatureA(stage, work);
      break;
    case Role::StreamFeatureB:
      onStreamFeatureB(stage, work);
      break;
    case Role::CaptureFeature:
      onCaptureFeature(stage, work);
      break;
  }
}

// There is no exit here: the AppRequest stays open in the device module, and guarded, until
// onDeviceResult() closes it on the same thread.
void Pipeline::onDeviceRequest(Stage& stage, const Work& work) {
  const uint32_t id = stage.info->id;
  const char* tag = stage.info->tag;
  CAM_JOG_FUNC_GUARD(id, tag, kGuardWarnMs);
  CAM_JOG_FUNC(id, tag);
  CAM_JOG_ENTER(id, AppRequest, work.app);
  CAM_JOG_REQ_GUARD(id, AppRequest, work.app, 0);
  CAM_JOG_DETAILS_D(id, tag, "processCaptureRequest: AppRequest %u (%s)", work.app,
                    work.capture ? "capture" : "preview");
  uint32_t inFlight;
  {
    // The count is copied so that the lock is not held while reporting. It includes this request,
    // so it is at least 1.
    std::lock_guard<std::mutex> lock(mFlightMutex);
    inFlight = mInFlight;
  }
  CAM_JOG_VALUE(id, tag, "inflight", inFlight);
  maybeStall(stage, work);
  this->work(300);
  post(Role::PipelineModel, work);
}

void Pipeline::onDeviceResult(const Work& work) {
  const uint32_t id = moduleId(Role::Device);
  const char* tag = moduleInfo(Role::Device).tag;
  {
    CAM_JOG_FUNC(id, tag);
    CAM_JOG_DETAILS_D(id, tag, "result of AppRequest %u returned to the app", work.app);
    CAM_JOG_EXIT(id, AppRequest, work.app);
    CAM_JOG_REQ_UNGUARD(id, AppRequest, work.app);
  }
  // Counts dropped requests too, since they also come back as a Result. It precedes the decrement,
  // so the total is complete when run() sees zero in flight.
  mStatus.counters.done.fetch_add(1, std::memory_order_relaxed);
  {
    std::lock_guard<std::mutex> lock(mFlightMutex);
    --mInFlight;
  }
  mFlightCond.notify_all();
}

void Pipeline::onPipelineModel(Stage& stage, const Work& work) {
  const uint32_t id = stage.info->id;
  const char* tag = stage.info->tag;
  CAM_JOG_FUNC_GUARD(id, tag, kGuardWarnMs);
  CAM_JOG_FUNC_EXT(id, tag, work.app, work.capture, 0);
  CAM_JOG_ENTER(id, AppRequest, work.app);
  maybeStall(stage, work);
  this->work(500);
  // Drops 17, 34, 51 and so on. Request 34 would have been a capture, so it never reaches the
  // captures counter.
  if (work.app % kDiscardEvery == 0) {
    CAM_JOG_DETAILS_W(id, tag, "AppRequest %u dropped: no free buffer", work.app);
    CAM_JOG_DISCARD1(id, AppRequest, work.app);
    mStatus.counters.discarded.fetch_add(1, std::memory_order_relaxed);
    // A dropped request still has to return through the device; otherwise its guard would stay set
    // and its slot taken, and the drain would time out.
    post(Role::Device, Work{Work::Result, work.capture, work.app});
    return;
  }
  // Announced before the post, so the link to the AppRequest is reported before the P1 node can
  // enter the frame.
  CAM_JOG_SUBREQ(id, AppRequest, work.app, PipelineFrame, work.app);
  CAM_JOG_DETAILS_D(id, tag, "PipelineFrame %u queued for AppRequest %u", work.app, work.app);
  CAM_JOG_EXIT(id, AppRequest, work.app);
  post(Role::P1Node, work);
}

void Pipeline::onP1Node(Stage& stage, const Work& work) {
  const uint32_t id = stage.info->id;
  const char* tag = stage.info->tag;
  CAM_JOG_FUNC_GUARD(id, tag, kGuardWarnMs);
  CAM_JOG_FUNC(id, tag);
  CAM_JOG_ENTER(id, PipelineFrame, work.app);
  maybeStall(stage, work);
  {
    CAM_JOG_SECTION(id, tag, "p1.readout");
    // Requests 52, 105 and 158 sleep 35 ms against this budget of 30. A --slow delay comes before
    // the block and does not count towards it.
    CAM_JOG_TAG_OVERTIMEF(id, tag, "p1.readout", 30, "sensor readout");
    // Now and then a slow readout overruns its budget.
    this->work(work.app % 53 == 52 ? 35000 : 800);
  }
  CAM_JOG_DETAILS_DX(id, tag, "sensor: exposure %u us, gain %u", 8000 + (work.app % 7) * 1000,
                     100 + work.app % 13);
  CAM_JOG_EXIT(id, PipelineFrame, work.app);
  post(work.capture ? Role::P2CaptureNode : Role::P2StreamNode, work);
}

// Runs on two stage threads, so it relies on its arguments and its own stage. The sub-request
// reuses the app serial; subType tells the two paths apart.
void Pipeline::onP2Node(Stage& stage, const Work& work, uint32_t micros, RequestTypeId subType,
                        Role next) {
  const uint32_t id = stage.info->id;
  const char* tag = stage.info->tag;
  CAM_JOG_FUNC_GUARD(id, tag, kGuardWarnMs);
  CAM_JOG_FUNC(id, tag);
  CAM_JOG_ENTER(id, PipelineFrame, work.app);
  maybeStall(stage, work);
  this->work(micros);
  CAM_JOG_SUBREQ(id, PipelineFrame, work.app, subType, work.app);
  CAM_JOG_EXIT(id, PipelineFrame, work.app);
  post(next, work);
}

void Pipeline::onStreamPipe(Stage& stage, const Work& work) {
  const uint32_t id = stage.info->id;
  const char* tag = stage.info->tag;
  CAM_JOG_FUNC_GUARD(id, tag, kGuardWarnMs);
  CAM_JOG_FUNC(id, tag);
  CAM_JOG_ENTER(id, S_P2Request, work.app);
  maybeStall(stage, work);
  // Comes after the enter, so the S_P2Request is still open in this module when the fault hits.
  maybeCrash(stage, work);
  {
    CAM_JOG_SCOPE_EXT(id, tag, "sp.enque", work.app, 0, 0);
    this->work(1000);
  }
  CAM_JOG_VALUE(id, tag, "sp.queue", stage.queue.size());
  CAM_JOG_SUBREQ(id, S_P2Request, work.app, StreamingFeatureRequest, work.app);
  CAM_JOG_EXIT(id, S_P2Request, work.app);
  post(Role::StreamFeatureA, work);
}

void Pipeline::onCapturePipe(Stage& stage, const Work& work) {
  const uint32_t id = stage.info->id;
  const char* tag = stage.info->tag;
  CAM_JOG_FUNC_GUARD(id, tag, kGuardWarnMs);
  CAM_JOG_FUNC(id, tag);
  CAM_JOG_ENTER(id, C_P2Request, work.app);
  maybeStall(stage, work);
  this->work(1200);
  const uint32_t frames = captureFrames(work.app);
  const uint32_t base = captureBase(work.app);
  // All three slots are filled, but only the first frames entries are announced: request 4
  // announces 16 and 17, request 14 announces 56, 57 and 58.
  const uint32_t serials[3] = {base, base + 1, base + 2};
  CAM_JOG_SUBREQS(id, C_P2Request, work.app, CaptureRequest, serials, frames);
  CAM_JOG_DETAILS_I(id, tag, "multi-frame capture of %u frames for AppRequest %u", frames,
                    work.app);
  CAM_JOG_EXIT(id, C_P2Request, work.app);
  mStatus.counters.captures.fetch_add(1, std::memory_order_relaxed);
  post(Role::CaptureFeature, work);
}

void Pipeline::onStreamFeatureA(Stage& stage, const Work& work) {
  const uint32_t id = stage.info->id;
  const char* tag = stage.info->tag;
  CAM_JOG_FUNC_GUARD(id, tag, kGuardWarnMs);
  CAM_JOG_FUNC(id, tag);
  CAM_JOG_ENTER(id, StreamingFeatureRequest, work.app);
  maybeStall(stage, work);
  {
    // Requests 28, 57 and 86 sleep 45 ms against the budget of 40; 144 would match too, but it is
    // a capture and never comes here.
    CAM_JOG_TAG_OVERTIME(id, tag, "sfa.warp", 40, static_cast<long>(work.app));
    // Now and then a heavy warp overruns its budget.
    this->work(work.app % 29 == 28 ? 45000 : 700);
  }
  CAM_JOG_DETAILS_V(id, tag, "warp grid %ux%u for StreamingFeatureRequest %u", 16u, 12u, work.app);
  // Feature node B enters the same serial, so this node leaves it before handing on.
  CAM_JOG_EXIT(id, StreamingFeatureRequest, work.app);
  post(Role::StreamFeatureB, work);
}

void Pipeline::onStreamFeatureB(Stage& stage, const Work& work) {
  const uint32_t id = stage.info->id;
  const char* tag = stage.info->tag;
  CAM_JOG_FUNC_GUARD(id, tag, kGuardWarnMs);
  CAM_JOG_FUNC(id, tag);
  CAM_JOG_ENTER(id, StreamingFeatureRequest, work.app);
  maybeStall(stage, work);
  this->work(500);
  CAM_JOG_DETAILS_D(id, tag, "StreamingFeatureRequest %u done, result out", work.app);
  CAM_JOG_EXIT(id, StreamingFeatureRequest, work.app);
  post(Role::Device, Work{Work::Result, work.capture, work.app});
}

void Pipeline::onCaptureFeature(Stage& stage, const Work& work) {
  const uint32_t id = stage.info->id;
  const char* tag = stage.info->tag;
  CAM_JOG_FUNC_GUARD(id, tag, kCaptureGuardWarnMs);
  CAM_JOG_FUNC(id, tag);
  // Work carries no frame data, so count and serials are derived again with the helpers
  // onCapturePipe() used; both must agree or the serials entered here were never announced.
  const uint32_t frames = captureFrames(work.app);
  const uint32_t base = captureBase(work.app);
  // The whole multi-frame operation is watched as one piece of work.
  std::shared_ptr<JogTimeBomb> bomb = CAM_JOG_TIMEBOMB(id, work.app, "jogsim multi-frame capture",
                                                       kTimeBombWarnMs, kTimeBombTimeoutMs);
  if (frames == 2) {
    for (uint32_t i = 0; i < frames; ++i) {
      CAM_JOG_ENTER(id, CaptureRequest, base + i);
      // Each frame is a stay of its own, so with --slow the delay applies to both frames.
      if (i == 0 || !mOptions.slow.empty()) maybeStall(stage, work);  // it stalls only once
      CAM_JOG_SCOPE_EXT(id, tag, "cap.frame", i, base + i, 0);
      this->work(2500);
      CAM_JOG_EXIT(id, CaptureRequest, base + i);
    }
  } else {
    // Three frames accepted at once; the merge converges after the first, the rest is dropped.
    for (uint32_t i = 0; i < frames; ++i) CAM_JOG_ENTER(id, CaptureRequest, base + i);
    // One delay covers all three open frames. For request 14, 56 then exits normally while 57 and
    // 58 are discarded, so every serial entered is also closed.
    maybeStall(stage, work);
    this->work(3000);
    CAM_JOG_EXIT(id, CaptureRequest, base);
    const uint32_t rest[2] = {base + 1, base + 2};
    CAM_JOG_DETAILS_D(id, tag, "merge converged after one frame; %u frames dropped", 2u);
    CAM_JOG_DISCARD(id, CaptureRequest, rest, 2);
  }
  // Both branches end here, and the bomb is let go before the result is posted, so the watched
  // span is just the frame work.
  bomb.reset();
  post(Role::Device, Work{Work::Result, work.capture, work.app});
}

}  // namespace JogSim
