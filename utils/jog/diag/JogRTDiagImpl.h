// The active-request tracker: for six request types of the camera pipeline, which modules hold
// which request at this moment and since when, in fixed tables indexed by serial. Its reading
// side (dumps and the suspect search) walks the same tables.
//
// One object exists, sSingleton, in static storage. It is constant-initialised (constexpr
// mutexes and zeroed tables) and trivially destructible where the mutexes are, so it is usable
// from the first instruction of the process to the last, before onInit and during unload.
//
// Threading: every operation may be called from any thread. The slots are guarded by 32 stripe
// locks, slot index modulo 32 in every table (so stripe s guards slots s, s + 32, s + 64, ...
// of each table), each on a cache line of its own: events on requests of other slots take
// other locks, and requests with neighbouring serials always take different ones. An event
// holds the stripes of every slot it reads or writes for its whole update: enter and exit one
// stripe, a sub-request announcement those of the parent, of its root AppRequest and of every
// announced slot. mLock is the tracker-wide lock of reset and
// of the dumps, which hold it and all 32 stripes while they walk one table and release them
// between tables. Lock order: the guard monitor's lock, then mLock, then stripes in increasing
// index (an event that finds it needs a lower stripe than it holds releases and starts again),
// then a sink's buffer lock. Tracker lines (the conflict line, dump and suspect lines) go out
// while the stripes are held. Printers, sinks and descriptors fed by a dump must not report to
// the tracker. Nothing here allocates. Memory order: no slot is read or written outside its
// stripe's lock, so the mutexes order every word on arm64 as on x86; the tables hold no atomics.
#pragma once

#include <time.h>

#include <cstddef>
#include <cstdint>
#include <mutex>

#include "jog/Jogger.h"
#include "jogplatform/IPrinter.h"

namespace Optik {
namespace Utils {
namespace Jog {

class JogRTDiagImpl {
 public:
  // One slot of a table: a request and the up to N modules that hold it. A position i is
  // occupied exactly when moduleIds[i] is nonzero; activeCount counts occupied positions.
  // enterTimes[i] means something only while position i is occupied.
  // On cache lines of its own (64 bytes for N = 2, 128 for N = 4): requests in flight at once
  // have neighbouring serials, so neighbouring slots are written by different threads.
  template <int N>
  struct alignas(64) RequestState {
    uint32_t appSerial;  // serial of the AppRequest at the root of this request's tree
    uint32_t serial;     // the request's own serial: the key an event must match
    int32_t activeCount;
    uint32_t moduleIds[N];
    timespec enterTimes[N];
  };

  static constexpr int kAppRequestSlots = 64;
  static constexpr int kPipelineFrameSlots = 64;
  static constexpr int kSP2RequestSlots = 128;
  static constexpr int kStreamingFeatureRequestSlots = 128;
  static constexpr int kCP2RequestSlots = 64;
  static constexpr int kCaptureRequestSlots = 64;
  // 32 divides every table's slot count. Dumps hold all stripes at once, and thread checkers
  // track a bounded number of locks held by one thread (64 in ours): 32 stripes leave room for
  // the monitor's, the tracker's and a sink's locks above them.
  static constexpr int kStripes = 32;

  constexpr JogRTDiagImpl()
      : mLock(),
        mStripes(),
        mAppRequests{},
        mPipelineFrames{},
        mSP2Requests{},
        mStreamingFeatureRequests{},
        mCP2Requests{},
        mCaptureRequests{} {}
  JogRTDiagImpl(const JogRTDiagImpl&) = delete;
  JogRTDiagImpl& operator=(const JogRTDiagImpl&) = delete;

  // Back to the zero state: every field of every slot 0.
  void reset();

  void onLogEnter(unsigned int moduleId, RequestTypeId type, unsigned int serial);
  void onLogExit(unsigned int moduleId, RequestTypeId type, unsigned int serial);
  void onLogSubreqs(unsigned int moduleId, RequestTypeId type, unsigned int serial,
                    RequestTypeId subType, const unsigned int* subSerials, size_t count);
  // Opens the slots of the sub-requests when parent (the slot of serial) and its root
  // AppRequest are still held by some module. moduleId is not used.
  template <int N>
  void onLogSubreqs(unsigned int moduleId, RequestState<N>& parent, unsigned int serial,
                    RequestTypeId subType, const unsigned int* subSerials, size_t count);

  // Every live entry, one line each, through printer, after a "Dump time:" header.
  void debugDump(Optik::IPrinter& printer);
  // Every live entry as an info line of the tracker reports, tagged name ("JogDiag" when null).
  void dumpToLog(const char* name);
  // Every live entry as one text line, prefix first, with one write each; errors are ignored.
  void dumpToFile(int fd, const char* prefix);
  // The module most likely holding AppRequest serial up, 0 when none; prints that tree.
  unsigned int timeoutPickSuspect(unsigned int serial, int executedMs);

  // Calls visitor(typeName, serial, appName, appSerial, moduleIds, enterTimes, count) for
  // every live slot of table, in slot order, under mLock. A slot is live when some module
  // holds it and its root AppRequest still owns its slot and is held by some module.
  template <typename F, int N>
  void dumpActivesN(F& visitor, RequestTypeId type, RequestState<N>* table, int count);

  static JogRTDiagImpl sSingleton;

 private:
  // Test access to enter times, so time rules are tested without sleeping.
  friend class JogRTDiagTestPeer;

  // Stripes as bits: bit s for stripe s.
  using StripeMask = uint32_t;
  static_assert(kStripes == 32, "a mask holds one bit per stripe");
  static constexpr StripeMask kAllStripes = ~StripeMask{0};
  // The stripe of a serial's slot in any table, which is also that of the slot's index: the
  // stripe count divides every slot count.
  static constexpr StripeMask stripeOfSerial(unsigned int serial) {
    return StripeMask{1} << (serial % kStripes);
  }
  // Holds a set of stripes, taken in increasing index and released on destruction.
  class HeldStripes {
   public:
    HeldStripes(JogRTDiagImpl& tracker, StripeMask mask) : mTracker(tracker), mMask(mask) {
      mTracker.lockStripes(mMask);
    }
    ~HeldStripes() { mTracker.unlockStripes(mMask); }
    HeldStripes(const HeldStripes&) = delete;
    HeldStripes& operator=(const HeldStripes&) = delete;
    bool holds(StripeMask mask) const { return (mMask & mask) == mask; }
    // Releases everything and takes mask as well: the only way to a lower stripe.
    void widen(StripeMask mask) {
      mTracker.unlockStripes(mMask);
      mMask |= mask;
      mTracker.lockStripes(mMask);
    }

   private:
    JogRTDiagImpl& mTracker;
    StripeMask mMask;
  };
  void lockStripes(StripeMask mask);
  void unlockStripes(StripeMask mask);
  // The stripe of a slot of one of the tables; every stripe for a state outside them.
  template <int N>
  StripeMask stripeOf(const RequestState<N>& slot) const;

  // Calls fn(type, table, slotCount) for each of the six tables, in increasing request type:
  // the one place that lists which type has which table. (Self is this class, const or not.)
  template <typename Self, typename Fn>
  static void forEachTable(Self& self, Fn&& fn) {
    fn(AppRequest, self.mAppRequests, kAppRequestSlots);
    fn(PipelineFrame, self.mPipelineFrames, kPipelineFrameSlots);
    fn(C_P2Request, self.mCP2Requests, kCP2RequestSlots);
    fn(S_P2Request, self.mSP2Requests, kSP2RequestSlots);
    fn(CaptureRequest, self.mCaptureRequests, kCaptureRequestSlots);
    fn(StreamingFeatureRequest, self.mStreamingFeatureRequests, kStreamingFeatureRequestSlots);
  }
  // Calls fn(table, slotCount) for the table of type; false for an untracked type.
  template <typename Fn>
  bool withTable(RequestTypeId type, Fn&& fn);
  // Whether type has a table of its own beside the AppRequests': the types a parent announces.
  bool isSubRequestType(RequestTypeId type);
  // Walks the six tables in increasing request type.
  template <typename F>
  void dumpAll(F& visitor);

  // Records moduleId in the lowest free position unless it is there already or none is free.
  template <int N>
  static void addHolder(RequestState<N>& slot, unsigned int moduleId, const timespec& now);
  void takeOverAppSlot(RequestState<2>& slot, unsigned int serial);

  struct alignas(64) Stripe {
    std::mutex lock;
  };

  std::mutex mLock;
  Stripe mStripes[kStripes];
  // Dumps walk the tables in increasing request type, not in member order.
  RequestState<2> mAppRequests[kAppRequestSlots];
  RequestState<4> mPipelineFrames[kPipelineFrameSlots];
  RequestState<2> mSP2Requests[kSP2RequestSlots];
  RequestState<4> mStreamingFeatureRequests[kStreamingFeatureRequestSlots];
  RequestState<2> mCP2Requests[kCP2RequestSlots];
  RequestState<4> mCaptureRequests[kCaptureRequestSlots];
};

}  // namespace Jog
}  // namespace Utils
}  // namespace Optik
