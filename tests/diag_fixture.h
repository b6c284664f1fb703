// Shared set-up of the tracker suites: a fresh tracker per test, a sink that records the
// tracker's details lines, a printer that keeps the lines, and test access to enter times.
#pragma once

#include <time.h>

#include <mutex>
#include <cctype>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "JogTestSinks.h"
#include "diag/JogRTDiagImpl.h"
#include "jog/JogRuntimeDiag.h"
#include "jog/JogTable.h"
#include "jog/Jogger.h"
#include "jogplatform/IPrinter.h"

namespace Optik {
namespace Utils {
namespace Jog {

// Reaches the private tables to set when a module entered, so time-based rules are tested
// without sleeping.
class JogRTDiagTestPeer {
 public:
  // Sets the enter time of moduleId in the slot of (type, serial); false when not held there.
  static bool setEnterTime(RequestTypeId type, unsigned int serial, unsigned int moduleId,
                           const timespec& when) {
    JogRTDiagImpl& d = JogRTDiagImpl::sSingleton;
    std::lock_guard<std::mutex> lock(d.mLock);
    switch (type) {
      case AppRequest:
        return set(d.mAppRequests, serial, moduleId, when);
      case PipelineFrame:
        return set(d.mPipelineFrames, serial, moduleId, when);
      case C_P2Request:
        return set(d.mCP2Requests, serial, moduleId, when);
      case S_P2Request:
        return set(d.mSP2Requests, serial, moduleId, when);
      case CaptureRequest:
        return set(d.mCaptureRequests, serial, moduleId, when);
      case StreamingFeatureRequest:
        return set(d.mStreamingFeatureRequests, serial, moduleId, when);
      default:
        return false;
    }
  }

 private:
  template <int N, int S>
  static bool set(JogRTDiagImpl::RequestState<N> (&table)[S], unsigned int serial,
                  unsigned int moduleId, const timespec& when) {
    JogRTDiagImpl::RequestState<N>& slot = table[serial % S];
    if (slot.serial != serial) return false;
    for (int i = 0; i < N; ++i) {
      if (slot.moduleIds[i] == moduleId) {
        slot.enterTimes[i] = when;
        return true;
      }
    }
    return false;
  }
};

}  // namespace Jog
}  // namespace Utils
}  // namespace Optik

namespace DiagTest {

using namespace Optik::Utils::Jog;

// Modules of different layers (group bits in brackets).
constexpr unsigned int kNode = 0x401000;       // [0x004] pipeline hardware node
constexpr unsigned int k3A = 0x801000;         // [0x008] 3A control
constexpr unsigned int kAlgo = 0x8001001;      // [0x080] algorithm library
constexpr unsigned int kAlgo2 = 0x8001002;     // [0x080]
constexpr unsigned int kAlgo3 = 0x8001003;     // [0x080]
constexpr unsigned int kDriver = 0x20001001;   // [0x200] driver
constexpr unsigned int kUtil = 0x40007001;     // [0x400] common utility
constexpr unsigned int kUnknown = 0x12345678;  // not in the name table

inline timespec monotonicNow() {
  timespec now;
  clock_gettime(CLOCK_MONOTONIC, &now);
  return now;
}

inline timespec msBefore(const timespec& base, int ms) {
  int64_t ns = static_cast<int64_t>(base.tv_sec) * 1000000000 + base.tv_nsec -
               static_cast<int64_t>(ms) * 1000000;
  timespec t;
  t.tv_sec = static_cast<time_t>(ns / 1000000000);
  t.tv_nsec = static_cast<long>(ns % 1000000000);
  return t;
}

// Makes moduleId look as if it entered (type, serial) ms milliseconds before base.
inline void heldFor(RequestTypeId type, unsigned int serial, unsigned int moduleId, int ms,
                    const timespec& base) {
  ASSERT_TRUE(JogRTDiagTestPeer::setEnterTime(type, serial, moduleId, msBefore(base, ms)))
      << "module " << std::hex << moduleId << " does not hold " << std::dec << serial;
}

// "M[name:id]" as every entry line shows a module.
inline std::string mod(unsigned int moduleId) {
  char text[64];
  snprintf(text, sizeof(text), "M[%s:%x]", moduleNameOrUnknown(moduleId), moduleId);
  return text;
}

// Calls onTime(begin, end, value) for every module time "] <n> ms" of an entry line.
template <typename OnTime>
void forEachTime(const std::string& line, OnTime onTime) {
  for (size_t at = line.find("] "); at != std::string::npos; at = line.find("] ", at + 1)) {
    size_t begin = at + 2;
    size_t end = begin;
    if (end < line.size() && line[end] == '-') ++end;
    const size_t digits = end;
    while (end < line.size() && isdigit(static_cast<unsigned char>(line[end]))) ++end;
    if (end == digits || line.compare(end, 3, " ms") != 0) continue;
    onTime(begin, end, std::stoi(line.substr(begin, end - begin)));
  }
}

// An entry line with every time replaced by "T", so lines can be compared exactly.
inline std::string withoutTimes(const std::string& line) {
  std::string out;
  size_t copied = 0;
  forEachTime(line, [&](size_t begin, size_t end, int) {
    out += line.substr(copied, begin - copied) + "T";
    copied = end;
  });
  return out + line.substr(copied);
}

inline std::vector<std::string> withoutTimes(const std::vector<std::string>& lines) {
  std::vector<std::string> out;
  for (const std::string& line : lines) out.push_back(withoutTimes(line));
  return out;
}

// The times of an entry line, in module order.
inline std::vector<int> timesOf(const std::string& line) {
  std::vector<int> times;
  forEachTime(line, [&](size_t, size_t, int value) { times.push_back(value); });
  return times;
}

// True when text has the shape of pattern, where '9' stands for any digit.
inline bool hasShape(const std::string& text, const std::string& pattern) {
  if (text.size() != pattern.size()) return false;
  for (size_t i = 0; i < text.size(); ++i) {
    if (pattern[i] == '9' ? !isdigit(static_cast<unsigned char>(text[i])) : text[i] != pattern[i]) {
      return false;
    }
  }
  return true;
}

class LinePrinter : public Optik::IPrinter {
 public:
  void printLine(const char* line) override { lines.emplace_back(line); }
  std::vector<std::string> lines;
};

// The entry lines of a debug dump (its header dropped).
inline std::vector<std::string> dumpLines() {
  LinePrinter printer;
  JogRTDiagImpl::sSingleton.debugDump(printer);
  EXPECT_FALSE(printer.lines.empty());
  if (printer.lines.empty()) return {};
  EXPECT_EQ(0u, printer.lines.front().rfind("Dump time: ", 0)) << printer.lines.front();
  return withoutTimes(std::vector<std::string>(printer.lines.begin() + 1, printer.lines.end()));
}

using Details = JogTest::DetailsLine;

// A fresh, switched-on tracker with the recording sink active in the given mode and level; the
// globals and the tracker's switch are restored afterwards.
class DiagFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    mSavedJogger = Jogger::sJogger.load();
    mSavedMode = Jogger::sMode.load();
    mSavedLevel = Jogger::sDetailsLevel.load();
    Jogger::sJogger.store(&mSink);
    setMode(kModeFile);
    setLevel(DETAILS_INFO);
    JogRuntimeDiag::onInit();
  }
  void TearDown() override {
    JogRuntimeDiag::onUninit();
    JogRuntimeDiag::onInit();  // leave the tables empty for the next test
    JogRuntimeDiag::onUninit();
    Jogger::sJogger.store(mSavedJogger);
    Jogger::sMode.store(mSavedMode);
    Jogger::sDetailsLevel.store(mSavedLevel);
  }
  static void setMode(uint32_t mode) {
    Jogger::sMode.store(mode);  // seq_cst: a full barrier, as configuration writers need
  }
  static void setLevel(int level) { Jogger::sDetailsLevel.store(level); }

  JogRTDiagImpl& diag() { return JogRTDiagImpl::sSingleton; }

  JogTest::DetailsSink mSink;

 private:
  Jogger* mSavedJogger = nullptr;
  uint32_t mSavedMode = 0;
  int32_t mSavedLevel = 0;
};

}  // namespace DiagTest
