/*
 * Turns the command line into an Options value and builds the help text. parseOptions walks the
 * arguments once, splits or fetches each option's value, and checks it through parseNumber,
 * parseSlow or findModule before storing it. The first bad argument ends the walk with a message
 * in *error, and options read before it stay stored. usageText prints its module list from the
 * same kModules table that supplies the module IDs and keys.
 */
#include "Options.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "jog/JogTable.h"

namespace JogSim {
namespace {

// Accepts text only when strtod consumes all of it and the result is at least min; *out is
// untouched on failure. Upper limits are left to the callers, which also is what stops "inf".
bool parseNumber(const char* text, double min, double* out) {
  char* end = nullptr;
  const double value = strtod(text, &end);
  // end == text means no number was found, as with an empty value; a leftover character rejects
  // "5ms". The negated comparison also rejects NaN, which value < min would let through.
  if (end == text || *end != '\0' || !(value >= min)) return false;
  *out = value;
  return true;
}

constexpr double kMaxSlowMs = 10000;  // beyond, the watchdog's thresholds decide the run

// "P2StreamingNode=5": the module as --hang takes it, and whole milliseconds.
bool parseSlow(const std::string& value, Options* options, std::string* error) {
  // Splits at the last '=': "P2StreamingNode=5" gives sep 15, the module text before it and "5"
  // from index 16 on. Without a '=' module stays null, and the test below stops before it uses
  // sep.
  const size_t sep = value.rfind('=');
  const ModuleInfo* module =
      sep == std::string::npos ? nullptr : findModule(value.substr(0, sep).c_str());
  double ms = 0;
  // The range test must come before the cast, since converting a double that does not fit in
  // unsigned is undefined. The round trip then rejects fractions: 2.5 becomes 2, which differs
  // from 2.5.
  if (module == nullptr || !parseNumber(value.c_str() + sep + 1, 0, &ms) || ms > kMaxSlowMs ||
      ms != static_cast<double>(static_cast<unsigned>(ms))) {
    *error = "--slow needs MODULE=MS (a module as --help lists them, 0 to 10000 whole ms), not '" +
             value + "'";
    return false;
  }
  // Entries are appended in command-line order, so naming a module twice leaves two entries here.
  options->slow.emplace_back(module, static_cast<unsigned>(ms));
  return true;
}

}  // namespace

// Starts at 1 to skip the program name. A repeated single-valued option overwrites the earlier
// one, while --slow and --prop accumulate. --help and --version only set a flag, so a bad argument
// after them still makes the parse fail.
bool parseOptions(int argc, char** argv, Options* options, std::string* error) {
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    std::string value;
    bool hasValue = false;
    const size_t eq = arg.find('=');
    std::string name = arg;
    // Only long options carry a value after '='. The first '=' splits, so "--prop=a=b" becomes
    // name "--prop" and value "a=b", whereas "-n=5" stays whole and is reported as unknown.
    if (arg.rfind("--", 0) == 0 && eq != std::string::npos) {
      name = arg.substr(0, eq);
      value = arg.substr(eq + 1);
      hasValue = true;
    }
    // Yields the attached value or consumes the next argument. It captures i by reference, so the
    // loop continues after the consumed value. That argument is taken even when it looks like an
    // option: "-n --quiet" fails as a bad count.
    auto takeValue = [&](const char* what) -> bool {
      if (hasValue) return true;
      if (i + 1 >= argc) {
        *error = name + " needs " + what;
        return false;
      }
      value = argv[++i];
      return true;
    };
    double number = 0;
    if (name == "--help" || name == "-h") {
      options->help = true;
    } else if (name == "--version") {
      options->version = true;
    } else if (name == "--quiet" || name == "-q") {
      options->quiet = true;
    } else if (name == "--crash") {
      options->crash = true;
    } else if (name == "--requests" || name == "-n") {
      if (!takeValue("a count")) return false;
      // The limit of 1e9 keeps the cast below within a 32-bit unsigned. A fraction is cut off
      // there, so 2.7 requests become 2.
      if (!parseNumber(value.c_str(), 1, &number) || number > 1e9) {
        *error = "--requests needs a count of at least 1, not '" + value + "'";
        return false;
      }
      options->requests = static_cast<unsigned>(number);
    } else if (name == "--duration" || name == "-d") {
      if (!takeValue("seconds")) return false;
      // The accepted range is 0.001 to 86400 seconds, the upper end being 24 hours; fractions are
      // kept.
      if (!parseNumber(value.c_str(), 0.001, &number) || number > 86400) {
        *error = "--duration needs a number of seconds above 0, not '" + value + "'";
        return false;
      }
      options->durationS = number;
    } else if (name == "--rate" || name == "-r") {
      if (!takeValue("requests per second")) return false;
      if (!parseNumber(value.c_str(), 0.1, &number) || number > 10000) {
        *error = "--rate needs 0.1 to 10000 requests per second, not '" + value + "'";
        return false;
      }
      options->rateHz = number;
    } else if (name == "--hang") {
      if (!takeValue("a module")) return false;
      options->hang = findModule(value.c_str());
      if (options->hang == nullptr) {
        *error = "--hang: no module '" + value + "' (see --help for the modules)";
        return false;
      }
    } else if (name == "--slow") {
      if (!takeValue("MODULE=MS")) return false;
      if (!parseSlow(value, options, error)) return false;
    } else if (name == "--hang-in-node") {
      // Setting hang as well makes applyHostSetup, which tests hang first, apply the shortened
      // watchdog defaults before it adds the one for hangInNode.
      options->hang = &moduleInfo(Role::Device);
      options->hangInNode = true;
    } else if (name == "--prop" || name == "-p") {
      if (!takeValue("key=value")) return false;
      const size_t sep = value.find('=');
      // A '=' at position 0 would mean an empty key and is refused; an empty value, as in "key=",
      // is allowed. Splitting at the first '=' lets the value contain more of them: "a=b=c" gives
      // key "a" and value "b=c".
      if (sep == std::string::npos || sep == 0) {
        *error = "--prop needs key=value, not '" + value + "'";
        return false;
      }
      // The order is kept because applyHostSetup sets the properties one after another.
      options->props.emplace_back(value.substr(0, sep), value.substr(sep + 1));
    } else {
      *error = "unknown option '" + arg + "' (see --help)";
      return false;
    }
  }
  return true;
}

std::string usageText(const char* program) {
  std::string text;
  // Holds one formatted line at a time; snprintf cuts a longer one to 255 characters instead of
  // overrunning. The fixed text is appended directly and is not bound by this size.
  char line[256];
  snprintf(line, sizeof line, "Usage: %s [options]\n\n", program);
  text += line;
  text +=
      "Plays a camera pipeline against the Jog library: an app-request source feeds the\n"
      "camera-device layer, the pipeline model, hardware nodes, processing pipes and feature\n"
      "nodes, each on its own thread, all reporting through the component API (request events,\n"
      "function-life scopes, details, values, guards, a time bomb, routine overtime).\n\n"
      "Options:\n"
      "  -n, --requests N      issue N app requests (default 150)\n"
      "  -d, --duration S      issue requests for S seconds instead\n"
      "  -r, --rate HZ         app requests per second (default 30)\n"
      "  -p, --prop KEY=VALUE  set a system property before the library is configured\n"
      "                        (after the file named by JOG_PROPERTIES); repeatable\n"
      "      --hang MODULE     MODULE stalls on a request: the watchdog warns, dumps the active\n"
      "                        requests, names the suspect, writes the exception report and\n"
      "                        ends the process\n"
      "      --hang-in-node    the camera-device layer's request call blocks inside a pipeline\n"
      "                        node's method (P1Node::queueRequest): the device layer's function\n"
      "                        guard times out and the report names the key module found in the\n"
      "                        stuck thread's back trace, P1Node\n"
      "      --crash           a module faults (SIGSEGV): the crash file NE_... is written\n"
      "      --slow MODULE=MS  every stay of a request in MODULE lasts MS ms longer (a\n"
      "                        regression on purpose, for jogview --compare); repeatable\n"
      "  -q, --quiet           no progress line\n"
      "      --version         the version of jogsim (the version of its library)\n"
      "  -h, --help            this text\n\n"
      "The pipeline runs in a child process; jogsim waits for it, however it ends, then prints\n"
      "what was written (log, crash, trace and report files, with their first lines) and the\n"
      "jogview command that shows the run, and ends the way the pipeline ended (its exit code,\n"
      "or the same signal).\n\n"
      "Defaults for what the properties and environment leave unset:\n"
      "  vendor.debug.camera.jog.mode=2            continuous file logging\n"
      "  vendor.debug.camera.jog.folder=./cam_jog  log files, crash files\n"
      "  vendor.debug.camera.jog.filter=0xfffff000 and .func=0xfffff000 (every module)\n"
      "  vendor.debug.camera.jog.func2=1           dual modes: the second half sees functions too\n"
      "  debug.atrace.tags.enableflags=0x400       when the mode has a trace (16, 17, 18, 24)\n"
      "  JOG_TRACE_FILE=<folder>/jogsim_trace_<pid>.txt  when the mode has a trace\n"
      "  JOG_KRE_DIR=<folder>                      exception reports\n"
      "  JOG_LOG_LEVEL=D when the mode prints to the log (1, 17), else I\n"
      "  with --hang: reqabortms=2000, rwarnms=800, intms=100 (short watchdog thresholds)\n"
      "  with --hang-in-node: the same and apiabortms=1500 (the function guard times out first)\n\n"
      "Modules (for --hang and --slow: key, display name or hexadecimal ID):\n";
  for (const ModuleInfo& m : kModules) {
    // The display name comes from the library's table, and a module it returns null for is listed
    // with "?".
    const char* name = Optik::Utils::Jog::JogTable::sSingleton.getModuleName(m.id);
    // The ID is printed in hexadecimal without 0x, a form findModule accepts, so it can be copied
    // into --hang or --slow. Width 8 right-aligns IDs of different lengths: 0x187001 gets two
    // leading spaces, 0x1004001 one.
    snprintf(line, sizeof line, "  %-9s %-24s %8x  %s\n", m.key, name ? name : "?", m.id, m.what);
    text += line;
  }
  return text;
}

}  // namespace JogSim
