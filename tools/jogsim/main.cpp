// jogsim: plays a camera pipeline against the Jog library, the way a real stack would, and shows
// where the library put what it recorded.
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "HostSetup.h"
#include "Options.h"
#include "Pipeline.h"
#include "PipelineProcess.h"
#include "RunStatus.h"
#include "StderrTap.h"
#include "Summary.h"
#include "CountingJogger.h"
#include "jog/CamJog.h"

namespace {

using namespace JogSim;

constexpr auto kProgressInterval = std::chrono::milliseconds(250);
constexpr int kFlushWaitS = 10;
constexpr const char* kTag = "JogSim";

// Prints "requests done, rate, events" while the pipeline runs: one line rewritten in place on a
// terminal, one line per update otherwise.
class Progress {
 public:
  // The thread starts in the body, once every member it uses is initialised. When disabled there
  // is no thread, so stop() finds nothing to join and prints nothing at all.
  Progress(const Pipeline& pipeline, unsigned total, bool enabled)
      : mPipeline(pipeline), mTotal(total), mTty(isatty(STDOUT_FILENO) != 0) {
    if (enabled) mThread = std::thread([this] { loop(); });
  }
  ~Progress() { stop(); }

  // Ends the updates and prints the closing figures. Runs twice in runPipeline, by call and again
  // from the destructor; the second time the thread is no longer joinable, so the last line
  // appears once.
  void stop() {
    {
      // Set under the mutex, so the flag cannot change between the loop's check of it and its
      // wait, where the wake-up would be missed.
      std::lock_guard<std::mutex> lock(mMutex);
      mStop = true;
    }
    mCond.notify_all();
    if (mThread.joinable()) {
      mThread.join();
      // Printed after the join, so two threads never write the line at once.
      print();
      if (mTty) printf("\n");
      fflush(stdout);
    }
  }

 private:
  // wait_for gives false on a timeout, which prints an update, and true once mStop is set, which
  // ends the loop without one. The mutex is held while printing, so stop() waits for an update
  // under way.
  void loop() {
    std::unique_lock<std::mutex> lock(mMutex);
    while (!mCond.wait_for(lock, kProgressInterval, [this] { return mStop; })) print();
  }

  void print() {
    const Counters& c = mPipeline.counters();
    const double seconds = mPipeline.elapsedSeconds();
    const unsigned done = c.done.load(std::memory_order_relaxed);
    // Stays empty when mTotal is 0, a run without a fixed number of requests. With 50 done of 200
    // after 2 s the line reads "50/200 requests done, 25.0 req/s".
    char total[32] = "";
    if (mTotal > 0) snprintf(total, sizeof total, "/%u", mTotal);
    // The carriage return goes back over the previous line; the trailing spaces cover a few
    // characters left by a longer one.
    printf("%sjogsim: %u%s requests done, %.1f req/s, %llu events%s%s", mTty ? "\r" : "", done,
           total, seconds > 0 ? done / seconds : 0.0,
           static_cast<unsigned long long>(c.events.load(std::memory_order_relaxed)),
           mPipeline.stalled() ? " (a module is stalled)" : "", mTty ? "   " : "\n");
    fflush(stdout);
  }

  // Held by reference: the pipeline must outlive this object, so runPipeline declares it first.
  const Pipeline& mPipeline;
  const unsigned mTotal;
  const bool mTty;
  std::mutex mMutex;
  std::condition_variable mCond;
  bool mStop = false;
  std::thread mThread;
};

// The pipeline process: configures the library, plays the pipeline, takes the library down.
int runPipeline(const Options& options, const HostSetup& setup, RunStatus& status) {
  using namespace Optik::Utils::Jog;
  applyPipelineProcessSetup(setup);
  // Held by pointer so that it can be destroyed at a chosen point, after the flush and the
  // uninstall below.
  auto initializer = std::make_unique<JogInitializer>();
  // The library decides the mode (an unreadable or unknown value gives the platform log), so
  // the mode shown is the one it installed.
  const unsigned installedMode = Jogger::sMode.load(std::memory_order_relaxed);
  // Stored in the shared status for the parent's summary, which takes 0 to mean that this process
  // ended before getting here.
  status.installedMode.store(installedMode, std::memory_order_relaxed);
  printf("jogsim: the library runs in mode %s", describeMode(installedMode).c_str());
  if (setup.modeText != std::to_string(installedMode)) {
    printf(" for vendor.debug.camera.jog.mode=%s", setup.modeText.c_str());
  }
  printf("\n");
  // Buffered text would be lost if a signal killed this process later.
  fflush(stdout);
  CountingJogger counting(status.counters.events);
  counting.install();
  const uint32_t simId = moduleId(Role::Device);
  CAM_JOG_DETAILS_I(simId, kTag, "jogsim: start, mode %u, rate %.1f Hz", installedMode,
                    options.rateHz);

  Pipeline pipeline(options, status);
  pipeline.start();
  Progress progress(pipeline, options.durationS > 0 ? 0 : options.requests, !options.quiet);
  pipeline.run();
  pipeline.stop();
  // Stopped after the pipeline, so the closing line shows the final counts.
  progress.stop();

  const Counters& c = pipeline.counters();
  CAM_JOG_DETAILS_I(simId, kTag, "jogsim: done, %u requests (%u discarded, %u captures)",
                    c.done.load(), c.discarded.load(), c.captures.load());
  // The passive sink writes its history only when asked; the file sink drains its buffers.
  CAM_JOG_FLUSH(kFlushWaitS);
  counting.uninstall();
  initializer.reset();
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  Options options;
  std::string error;
  if (!parseOptions(argc, argv, &options, &error)) {
    fprintf(stderr, "jogsim: %s\n", error.c_str());
    return 2;
  }
  if (options.help) {
    fputs(usageText(argv[0]).c_str(), stdout);
    return 0;
  }
  if (options.version) {
    printf("jogsim %s\n", JOGSIM_VERSION);
    return 0;
  }

  const HostSetup setup = applyHostSetup(options);
  printf("jogsim: ");
  if (options.durationS > 0) {
    printf("requests for %.1f s", options.durationS);
  } else {
    printf("%u requests", options.requests);
  }
  printf(" at %.1f Hz; log folder %s\n", options.rateHz, setup.folderPath.c_str());
  if (!setup.defaults.empty()) {
    printf("jogsim: host defaults:");
    for (const std::string& d : setup.defaults) printf(" %s", d.c_str());
    printf("\n");
  }
  if (options.hang != nullptr) {
    printf(
        "jogsim: %s: %s (%x) will stall; the watchdog ends the pipeline process with a "
        "report in %s\n",
        options.hangInNode ? "--hang-in-node" : "--hang", options.hang->what, options.hang->id,
        setup.kreDir.c_str());
  }

  // Created before the pipeline process starts, so both processes see the same counters; the other
  // variables are separate copies after the fork.
  SharedRunStatus shared;
  if (shared.get() == nullptr) {
    fprintf(stderr, "jogsim: cannot share the run's figures with the pipeline process\n");
    return 1;
  }
  RunStatus& status = *shared.get();
  StderrTap tap;
  // The callable runs in the pipeline process. The tap is attached first, so it also catches what
  // the library prints while starting.
  const PipelineEnd end = runPipelineProcess([&] {
    tap.attachChild();
    return runPipeline(options, setup, status);
  });
  status.markEnd();
  // Must come before tap.reasons(), which is filled only then.
  tap.finish();
  printSummary(setup, end, status, tap.reasons());
  // Nothing follows: were this call to return, main would exit with 0 however the pipeline process
  // ended.
  endLike(end);
}
