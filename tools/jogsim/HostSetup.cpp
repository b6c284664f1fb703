#include "HostSetup.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "jog/Jogger.h"
#include "jogplatform/Properties.h"

namespace JogSim {
namespace {

using Optik::Utils::Jog::kModeFile;
using Optik::Utils::Jog::kModePassive;
using Optik::Utils::Jog::kModePlatform;
using Optik::Utils::Jog::kModeTrace;

constexpr const char* kModeKey = "vendor.debug.camera.jog.mode";
constexpr const char* kFolderKey = "vendor.debug.camera.jog.folder";
constexpr const char* kFolderName = "cam_jog";
constexpr const char* kTraceFileEnv = "JOG_TRACE_FILE";
constexpr const char* kTraceFilePrefix = "jogsim_trace_";
constexpr int kDefaultMode = 2;
constexpr int kLibraryDefaultMode = 1;  // what the library takes for a mode it cannot read

bool propertySet(const char* key) {
  char value[PROPERTY_VALUE_MAX];
  return property_get(key, value, "") > 0;
}

std::string propertyText(const char* key) {
  char value[PROPERTY_VALUE_MAX];
  property_get(key, value, "");
  return value;
}

void setDefaultProperty(HostSetup* setup, const char* key, const std::string& value) {
  if (propertySet(key)) return;
  Optik::Host::setProperty(key, value.c_str());
  setup->defaults.push_back(std::string(key) + "=" + value);
}

void setDefaultEnv(HostSetup* setup, const char* name, const std::string& value) {
  const char* current = getenv(name);
  if (current != nullptr && *current != '\0') return;
  setenv(name, value.c_str(), 1);
  setup->defaults.push_back(std::string(name) + "=" + value);
}

std::string absolutePath(const std::string& path) {
  char resolved[PATH_MAX];
  if (realpath(path.c_str(), resolved) != nullptr) return resolved;
  return path;
}

}  // namespace

void applyPipelineProcessSetup(const HostSetup& setup) {
  if (setup.traceFileByPid) setenv(kTraceFileEnv, traceFileOf(setup, getpid()).c_str(), 1);
}

std::string traceFileOf(const HostSetup& setup, pid_t pid) {
  if (!setup.traceFileByPid) return setup.traceFile;
  return setup.folderPath + "/" + kTraceFilePrefix + std::to_string(pid) + ".txt";
}

std::string describeMode(unsigned mode) {
  const char* what = "platform log";
  switch (mode) {
    case 1:
      what = "platform log";
      break;
    case 2:
      what = "continuous file";
      break;
    case 8:
      what = "passive ring buffer";
      break;
    case 16:
      what = "trace";
      break;
    case 17:
      what = "trace + platform log";
      break;
    case 18:
      what = "trace + continuous file";
      break;
    case 24:
      what = "trace + passive ring buffer";
      break;
    default:
      break;
  }
  return std::to_string(mode) + " (" + what + ")";
}

HostSetup applyHostSetup(const Options& options) {
  HostSetup setup;
  // The first read loads the JOG_PROPERTIES file, so the options below override it.
  (void)propertySet(kModeKey);
  for (const auto& prop : options.props) {
    Optik::Host::setProperty(prop.first.c_str(), prop.second.c_str());
  }

  setDefaultProperty(&setup, kModeKey, std::to_string(kDefaultMode));
  setup.modeText = propertyText(kModeKey);
  setup.mode = static_cast<unsigned>(property_get_int32(kModeKey, kLibraryDefaultMode));
  const unsigned bits = setup.mode;

  // An absolute folder reads better in messages, but a property holds at most 91 characters.
  char cwd[PATH_MAX];
  std::string folder = std::string("./") + kFolderName;
  if (getcwd(cwd, sizeof cwd) != nullptr) {
    const std::string absolute = std::string(cwd) + "/" + kFolderName;
    if (absolute.size() < static_cast<size_t>(PROPERTY_VALUE_MAX)) folder = absolute;
  }
  setDefaultProperty(&setup, kFolderKey, folder);
  setup.folder = propertyText(kFolderKey);
  // Platform-log modes never create the folder themselves, but reports and traces go there.
  if (mkdir(setup.folder.c_str(), 0771) != 0 && errno != EEXIST) {
    fprintf(stderr, "jogsim: cannot create the log folder %s: %s\n", setup.folder.c_str(),
            strerror(errno));
  }
  setup.folderPath = absolutePath(setup.folder);

  // Without open filters the sinks would receive no request or function-life events at all.
  setDefaultProperty(&setup, "vendor.debug.camera.jog.filter", "0xfffff000");
  setDefaultProperty(&setup, "vendor.debug.camera.jog.func", "0xfffff000");
  setDefaultProperty(&setup, "vendor.debug.camera.jog.func2", "1");

  const char* trace = getenv(kTraceFileEnv);
  if (trace != nullptr) setup.traceFile = trace;
  if (bits & kModeTrace) {
    setDefaultProperty(&setup, "debug.atrace.tags.enableflags", "0x400");
    // The pipeline process, not this one, writes the trace: it names the file when it starts.
    if (setup.traceFile.empty()) {
      setup.traceFileByPid = true;
      setup.defaults.push_back(std::string(kTraceFileEnv) + "=" + setup.folderPath + "/" +
                               kTraceFilePrefix + "<pipeline pid>.txt");
    }
  }

  setDefaultEnv(&setup, "JOG_KRE_DIR", setup.folderPath);
  setup.kreDir = getenv("JOG_KRE_DIR");

  // The platform-log modes print every event at DEBUG; the others only status lines.
  const bool platformLog =
      (bits & kModePlatform) != 0 || (bits & (kModeFile | kModePassive | kModeTrace)) == 0;
  setDefaultEnv(&setup, "JOG_LOG_LEVEL", platformLog ? "D" : "I");

  if (options.hang != nullptr) {
    setDefaultProperty(&setup, "persist.vendor.debug.camera.jog.reqabortms", "2000");
    setDefaultProperty(&setup, "vendor.debug.camera.jog.rwarnms", "800");
    setDefaultProperty(&setup, "vendor.debug.camera.jog.intms", "100");
    // The device layer's function guard must time out before the request does.
    if (options.hangInNode) {
      setDefaultProperty(&setup, "persist.vendor.debug.camera.jog.apiabortms", "1500");
    }
  }
  return setup;
}

}  // namespace JogSim
