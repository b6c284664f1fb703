// The simulated camera pipeline: one thread and one queue per module, fed by an app-request
// source. Every module reports through the component API only.
//
// Flow of app request n (serials of sub-requests are derived from n):
//   device: enters AppRequest n, guards it, hands it on
//   pipeline model: enters AppRequest n; drops some (discard), else announces PipelineFrame n
//   P1 node: enters PipelineFrame n
//   streaming: P2 streaming node announces S_P2Request n; the streaming pipe announces
//     StreamingFeatureRequest n; feature nodes A and B enter it; B returns the result
//   capture (every tenth request): P2 capture node announces C_P2Request n; the capture pipe
//     announces two or three CaptureRequests; the capture feature node works through them under a
//     time bomb and returns the result
//   device: leaves AppRequest n and ends its guard
//
// Threading: start() launches the module threads; the source runs on the caller of run().
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <thread>
#include <vector>

#include "Modules.h"
#include "Options.h"
#include "RunStatus.h"
#include "WorkQueue.h"
#include "jog/Jogger.h"

namespace JogSim {

struct Work {
  enum Kind : uint8_t { Process, Result, Stop };
  Kind kind;
  bool capture;
  uint32_t app;  // the AppRequest at the root
};

class Pipeline {
 public:
  // Counters, clock and stall flag go to status, which outlives the pipeline.
  Pipeline(const Options& options, RunStatus& status);
  ~Pipeline();

  void start();
  // Issues the requests at the configured rate, then waits for the pipeline to drain.
  void run();
  // Stops and joins the module threads. A stalled module is released first.
  void stop();

  const Counters& counters() const { return mStatus.counters; }
  double elapsedSeconds() const { return mStatus.elapsedSeconds(); }
  // True once the module given to --hang has stalled.
  bool stalled() const { return mStatus.stalled.load(std::memory_order_relaxed); }

 private:
  struct Stage {
    const ModuleInfo* info;
    WorkQueue<Work> queue;
    std::thread thread;
    uint32_t seen = 0;  // requests processed, touched only by the stage's thread
  };

  // The sensor node's interface as the device layer calls it: in a real stack the device
  // thread's request call ends inside a node's method, and a hang there is the node's. Its name
  // is what the watchdog's key-module search finds in the device thread's back trace.
  class P1Node {
   public:
    explicit P1Node(Pipeline& pipeline) : mPipeline(pipeline) {}
    // Blocks until stop(): the node waits for a buffer that never comes.
    void queueRequest(const Work& work);

   private:
    Pipeline& mPipeline;
  };

  void stageLoop(Stage& stage);
  void handle(Stage& stage, const Work& work);
  void post(Role role, const Work& work);
  // Stalls the calling module until stop() when it is the --hang module and has reached its turn.
  void maybeStall(Stage& stage, const Work& work);
  // Faults on purpose when --crash is given and the module's turn has come.
  void maybeCrash(Stage& stage, const Work& work);
  void work(uint32_t micros);

  void onDeviceRequest(Stage& stage, const Work& work);
  void onDeviceResult(const Work& work);
  void onPipelineModel(Stage& stage, const Work& work);
  void onP1Node(Stage& stage, const Work& work);
  // Both P2 nodes: a PipelineFrame in, one P2 request of subType out to next.
  void onP2Node(Stage& stage, const Work& work, uint32_t micros,
                Optik::Utils::Jog::RequestTypeId subType, Role next);
  void onStreamPipe(Stage& stage, const Work& work);
  void onCapturePipe(Stage& stage, const Work& work);
  void onStreamFeatureA(Stage& stage, const Work& work);
  void onStreamFeatureB(Stage& stage, const Work& work);
  void onCaptureFeature(Stage& stage, const Work& work);

  const Options mOptions;
  Stage mStages[kRoleCount];
  RunStatus& mStatus;
  std::chrono::steady_clock::time_point mStart;

  // In-flight limit of the source: below the watchdog's 64 request guards.
  std::mutex mFlightMutex;
  std::condition_variable mFlightCond;
  uint32_t mInFlight = 0;

  std::mutex mStallMutex;
  std::condition_variable mStallCond;
  bool mReleaseStall = false;
  P1Node mP1Node{*this};
  bool mStarted = false;
};

}  // namespace JogSim
