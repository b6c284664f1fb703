// Sinks that stand in for the library's own in tests and benchmarks. Header only, and free of
// the test framework, so that benchmarks use them too.
//
//   NullSink     ignores every event; derive from it and override what a test watches.
//   DetailsSink  keeps the details lines it receives (module, tag, type, text, length); every
//                other event is ignored. details(), texts(), clear().
//   EventSink    keeps every event, flushes included, as one line of text with the thread that
//                reported it: "enter <module hex> <caller> <type> <serial>", "exit ...",
//                "subreqs <module> <caller> <type> <serial> -> <sub type> <serials>",
//                "details <module> <tag> <type> <text> <length>",
//                "func <module> <tag> <name> <life tag>",
//                "funcext <module> <tag> <name> <life tag> <a1> <a2> <a3>",
//                "discard <module> <caller> <type> <serials>", "value <module> <tag> <name> <v>",
//                "flush <seconds>", "init", "uninit". events(), texts(), take(), clear(); a
//                derived sink sees each line as it is kept through recorded().
//
// Threading: the recording sinks may be fed from any thread (a mutex inside).
#pragma once

#include <sys/syscall.h>
#include <unistd.h>

#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <mutex>
#include <string>
#include <vector>

#include "jog/Jogger.h"

namespace JogTest {

class NullSink : public Optik::Utils::Jog::Jogger {
 public:
  using RequestTypeId = Optik::Utils::Jog::RequestTypeId;
  using FuncLifeTag = Optik::Utils::Jog::FuncLifeTag;

  void onLogEnter(uint32_t, const char*, RequestTypeId, uint32_t) override {}
  void onLogExit(uint32_t, const char*, RequestTypeId, uint32_t) override {}
  void onLogFuncLife(uint32_t, const char*, const char*, FuncLifeTag) override {}
  void onLogFuncLifeExt(uint32_t, const char*, const char*, FuncLifeTag, int64_t, int64_t,
                        int64_t) override {}
  void onLogDiscard(uint32_t, const char*, RequestTypeId, const uint32_t*, size_t) override {}
};

// One details line as a sink received it.
struct DetailsLine {
  uint32_t moduleId;
  std::string tag;
  int type;
  std::string text;
  size_t length;
};

class DetailsSink : public NullSink {
 public:
  void onLogDetails(uint32_t moduleId, const char* tag, Optik::Utils::Jog::DetailsType type,
                    const char* text, size_t length) override {
    std::lock_guard<std::mutex> held(mLock);
    mDetails.push_back(DetailsLine{moduleId, tag, type, text, length});
  }

  std::vector<DetailsLine> details() const {
    std::lock_guard<std::mutex> held(mLock);
    return mDetails;
  }
  std::vector<std::string> texts() const {
    std::vector<std::string> out;
    for (const DetailsLine& d : details()) out.push_back(d.text);
    return out;
  }
  void clear() {
    std::lock_guard<std::mutex> held(mLock);
    mDetails.clear();
  }

 private:
  mutable std::mutex mLock;
  std::vector<DetailsLine> mDetails;
};

// One event as the sink received it, with the thread that reported it.
struct Event {
  std::string text;
  long tid;
};

class EventSink : public Optik::Utils::Jog::Jogger {
 public:
  using RequestTypeId = Optik::Utils::Jog::RequestTypeId;
  using FuncLifeTag = Optik::Utils::Jog::FuncLifeTag;

  void onLogEnter(uint32_t m, const char* caller, RequestTypeId t, uint32_t s) override {
    add("enter %x %s %u %u", m, caller, t, s);
  }
  void onLogExit(uint32_t m, const char* caller, RequestTypeId t, uint32_t s) override {
    add("exit %x %s %u %u", m, caller, t, s);
  }
  void onLogSubreqs(uint32_t m, const char* caller, RequestTypeId t, uint32_t s, RequestTypeId sub,
                    const uint32_t* serials, size_t n) override {
    add("subreqs %x %s %u %u -> %u %s", m, caller, t, s, sub, list(serials, n).c_str());
  }
  void onLogDetails(uint32_t m, const char* tag, Optik::Utils::Jog::DetailsType type,
                    const char* text, size_t length) override {
    add("details %x %s %d %s %zu", m, tag, type, text, length);
  }
  void onLogFuncLife(uint32_t m, const char* tag, const char* name, FuncLifeTag lt) override {
    add("func %x %s %s %u", m, tag, name, lt);
  }
  void onLogFuncLifeExt(uint32_t m, const char* tag, const char* name, FuncLifeTag lt, int64_t a1,
                        int64_t a2, int64_t a3) override {
    add("funcext %x %s %s %u %lld %lld %lld", m, tag, name, lt, static_cast<long long>(a1),
        static_cast<long long>(a2), static_cast<long long>(a3));
  }
  void onLogDiscard(uint32_t m, const char* caller, RequestTypeId t, const uint32_t* serials,
                    size_t n) override {
    add("discard %x %s %u %s", m, caller, t, list(serials, n).c_str());
  }
  void onLogValue(uint32_t m, const char* tag, const char* name, int32_t value) override {
    add("value %x %s %s %d", m, tag, name, value);
  }
  void onFlush(int32_t maxWaitSeconds) override { add("flush %d", maxWaitSeconds); }
  void onInit() override { add("init"); }
  void onUninit() override { add("uninit"); }

  std::vector<Event> events() const {
    std::lock_guard<std::mutex> held(mLock);
    return mEvents;
  }
  std::vector<std::string> texts() const {
    std::vector<std::string> out;
    for (const Event& e : events()) out.push_back(e.text);
    return out;
  }
  // The texts so far; the sink starts empty again.
  std::vector<std::string> take() {
    std::vector<Event> taken;
    {
      std::lock_guard<std::mutex> held(mLock);
      taken.swap(mEvents);
    }
    std::vector<std::string> out;
    for (const Event& e : taken) out.push_back(e.text);
    return out;
  }
  void clear() {
    std::lock_guard<std::mutex> held(mLock);
    mEvents.clear();
  }

 protected:
  // Each line as it is kept, on the reporting thread, the sink's lock held.
  virtual void recorded(const std::string& /*line*/) {}

 private:
  static std::string list(const uint32_t* serials, size_t n) {
    std::string out;
    for (size_t i = 0; i < n; ++i) out += (i != 0 ? "," : "") + std::to_string(serials[i]);
    return out;
  }
  __attribute__((format(printf, 2, 3))) void add(const char* format, ...) {
    char line[1200];
    va_list args;
    va_start(args, format);
    vsnprintf(line, sizeof(line), format, args);
    va_end(args);
    std::lock_guard<std::mutex> held(mLock);
    mEvents.push_back(Event{line, static_cast<long>(syscall(SYS_gettid))});
    recorded(mEvents.back().text);
  }

  mutable std::mutex mLock;
  std::vector<Event> mEvents;
};

}  // namespace JogTest
