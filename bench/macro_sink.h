// The continuous sink as a component meets it, for the benchmarks that call the public macros:
// JogInitializer in mode 2 writing into a fresh folder on /dev/shm, its own log lines kept off
// the console, and the folder removed with the run (a few seconds of producers are gigabytes).
// Called from a benchmark's Setup and Teardown, which run on one thread.
#pragma once

#include <stdlib.h>

#include <string>
#include <utility>
#include <vector>

#include "bench_folder.h"
#include "jog/CamJog.h"
#include "jogplatform/Log.h"
#include "jogplatform/Properties.h"

namespace MacroSink {

class QuietLog : public Optik::Host::LogHook {
 public:
  void onLog(int, const char*, const char*) override {}
};

struct Run {
  Optik::Utils::Jog::JogInitializer* init = nullptr;
  std::string folder;  // empty when none could be made (the sink then writes to /tmp)
};

// Starts the sink with every module's requests, functions and details let through, the tracker
// off, and the settings given (keys after "vendor.debug.camera.jog.").
inline Run start(const char* folderPrefix,
                 const std::vector<std::pair<const char*, const char*>>& settings) {
  static QuietLog sQuiet;
  Optik::Host::setLogHook(&sQuiet);
  std::string pattern = std::string("/dev/shm/") + folderPrefix + "_XXXXXX";
  const char* made = mkdtemp(&pattern[0]);
  Run run;
  run.folder = made != nullptr ? made : "";
  const std::string k = "vendor.debug.camera.jog.";
  auto set = [&](const char* key, const char* value) {
    Optik::Host::setProperty((k + key).c_str(), value);
  };
  set("mode", "2");
  set("folder", made != nullptr ? made : "/tmp");
  set("filter", "0xfffff000");
  set("func", "0xfffff000");
  set("level", "5");
  set("rtdiag", "0");
  for (const auto& s : settings) set(s.first, s.second);
  run.init = new Optik::Utils::Jog::JogInitializer();
  return run;
}

// Stops the sink (the last initializer writes everything queued) and removes its files.
inline void stop(Run* run) {
  delete run->init;
  run->init = nullptr;
  if (!run->folder.empty()) JogBench::removeFolder(run->folder);
  run->folder.clear();
}

}  // namespace MacroSink
