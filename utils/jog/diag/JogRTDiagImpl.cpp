#include "diag/JogRTDiagImpl.h"

#include <functional>
#include <type_traits>

#include "diag/JogDiagReport.h"
#include "jog/JogTable.h"

namespace Optik {
namespace Utils {
namespace Jog {

namespace {

// Group bits of a module ID (bits 31..20): the layer of the camera stack.
constexpr unsigned int moduleGroup(unsigned int moduleId) { return moduleId >> 20; }

// The module to blame when an AppRequest slot is taken over while still held: the deeper layer
// of the two positions, where a first ID without group bits counts as no module.
unsigned int blamedModule(const JogRTDiagImpl::RequestState<2>& slot) {
  const unsigned int first = slot.moduleIds[0] < kModuleGroupMin ? 0 : slot.moduleIds[0];
  const unsigned int second = slot.moduleIds[1];
  return moduleGroup(second) > moduleGroup(first) ? second : first;
}

// Serials are unsigned, so every serial, 2^31 and above included, lands inside the table.
template <int N>
JogRTDiagImpl::RequestState<N>& slotOf(JogRTDiagImpl::RequestState<N>* table, int slots,
                                       unsigned int serial) {
  return table[serial % static_cast<unsigned int>(slots)];
}

template <int N>
bool inTable(const JogRTDiagImpl::RequestState<N>& slot,
             const JogRTDiagImpl::RequestState<N>* table, int slots, unsigned int* index) {
  const std::less<const JogRTDiagImpl::RequestState<N>*> before;
  if (before(&slot, table) || !before(&slot, table + slots)) return false;
  *index = static_cast<unsigned int>(&slot - table);
  return true;
}

}  // namespace

JogRTDiagImpl JogRTDiagImpl::sSingleton;

static_assert(JogRTDiagImpl::kAppRequestSlots % JogRTDiagImpl::kStripes == 0 &&
                  JogRTDiagImpl::kPipelineFrameSlots % JogRTDiagImpl::kStripes == 0 &&
                  JogRTDiagImpl::kSP2RequestSlots % JogRTDiagImpl::kStripes == 0 &&
                  JogRTDiagImpl::kStreamingFeatureRequestSlots % JogRTDiagImpl::kStripes == 0 &&
                  JogRTDiagImpl::kCP2RequestSlots % JogRTDiagImpl::kStripes == 0 &&
                  JogRTDiagImpl::kCaptureRequestSlots % JogRTDiagImpl::kStripes == 0,
              "a stripe must cover whole slots of every table");

void JogRTDiagImpl::lockStripes(StripeMask mask) {
  // Lowest set bit first: increasing index.
  for (; mask != 0; mask &= mask - 1) mStripes[__builtin_ctz(mask)].lock.lock();
}

void JogRTDiagImpl::unlockStripes(StripeMask mask) {
  for (; mask != 0; mask &= mask - 1) mStripes[__builtin_ctz(mask)].lock.unlock();
}

template <int N>
JogRTDiagImpl::StripeMask JogRTDiagImpl::stripeOf(const RequestState<N>& slot) const {
  unsigned int index = 0;
  bool found = false;
  forEachTable(*this, [&](RequestTypeId, const auto* table, int slots) {
    if constexpr (std::is_same_v<decltype(table), const RequestState<N>*>) {
      found = found || inTable(slot, table, slots, &index);
    }
  });
  return found ? stripeOfSerial(index) : kAllStripes;
}

template <typename Fn>
bool JogRTDiagImpl::withTable(RequestTypeId type, Fn&& fn) {
  bool tracked = false;
  forEachTable(*this, [&](RequestTypeId tableType, auto* table, int slots) {
    if (tableType != type) return;
    fn(table, slots);
    tracked = true;
  });
  return tracked;
}

bool JogRTDiagImpl::isSubRequestType(RequestTypeId type) {
  return type != AppRequest && withTable(type, [](auto*, int) {});
}

void JogRTDiagImpl::reset() {
  // Start-up runs this before components report, but a late reset must not tear a dump.
  std::lock_guard<std::mutex> lock(mLock);
  HeldStripes stripes(*this, kAllStripes);
  forEachTable(*this, [](RequestTypeId, auto* table, int slots) {
    using Slot = std::remove_pointer_t<decltype(table)>;
    for (int i = 0; i < slots; ++i) table[i] = Slot{};
  });
}

void JogRTDiagImpl::takeOverAppSlot(RequestState<2>& slot, unsigned int serial) {
  if (slot.activeCount != 0 && diagWarningsOn()) {
    diagReport(DETAILS_WARNING, kDiagTag, "Tracking of %s:%u conflict-missed. Not exit yet: %d(%s)",
               requestNameOrUnknown(AppRequest), slot.appSerial, slot.activeCount,
               moduleNameOrUnknown(blamedModule(slot)));
  }
  // The previous request's tracking is lost; enterTimes are stale until a position is taken.
  slot.appSerial = serial;
  slot.serial = serial;
  slot.activeCount = 0;
  for (uint32_t& id : slot.moduleIds) id = 0;
}

template <int N>
void JogRTDiagImpl::addHolder(RequestState<N>& slot, unsigned int moduleId, const timespec& now) {
  int freePosition = -1;
  for (int i = 0; i < N; ++i) {
    if (slot.moduleIds[i] == moduleId) return;  // a module is counted once
    if (slot.moduleIds[i] == 0 && freePosition < 0) freePosition = i;
  }
  if (freePosition < 0) return;  // all positions taken: dropped without a word
  slot.moduleIds[freePosition] = moduleId;
  slot.enterTimes[freePosition] = now;
  ++slot.activeCount;
}

void JogRTDiagImpl::onLogEnter(unsigned int moduleId, RequestTypeId type, unsigned int serial) {
  // The clock is read before the lock so the enter time is the time of the call.
  timespec now;
  clock_gettime(CLOCK_MONOTONIC, &now);
  HeldStripes stripes(*this, stripeOfSerial(serial));
  if (type == AppRequest) {
    // The root of a tree: a new serial takes the slot over.
    RequestState<2>& slot = slotOf(mAppRequests, kAppRequestSlots, serial);
    if (slot.appSerial != serial) {
      takeOverAppSlot(slot, serial);
    } else if (slot.serial != serial) {
      return;
    }
    addHolder(slot, moduleId, now);
    return;
  }
  withTable(type, [&](auto* table, int slots) {
    auto& slot = slotOf(table, slots, serial);
    // Not announced by a live parent, or the slot went to a later request.
    if (slot.serial != serial) return;
    addHolder(slot, moduleId, now);
  });
}

void JogRTDiagImpl::onLogExit(unsigned int moduleId, RequestTypeId type, unsigned int serial) {
  HeldStripes stripes(*this, stripeOfSerial(serial));
  withTable(type, [&](auto* table, int slots) {
    auto& slot = slotOf(table, slots, serial);
    if (slot.serial != serial) return;
    // A free position holds 0, so an exit of module 0 finds nothing to free.
    if (moduleId == 0) return;
    for (uint32_t& id : slot.moduleIds) {
      if (id == moduleId) {
        // The slot keeps its serials: it stays until a later request takes it over.
        id = 0;
        --slot.activeCount;
        return;
      }
    }
  });
}

void JogRTDiagImpl::onLogSubreqs(unsigned int moduleId, RequestTypeId type, unsigned int serial,
                                 RequestTypeId subType, const unsigned int* subSerials,
                                 size_t count) {
  // Only the slot's address is taken here; its fields are read under the lock.
  withTable(type, [&](auto* table, int slots) {
    onLogSubreqs(moduleId, slotOf(table, slots, serial), serial, subType, subSerials, count);
  });
}

template <int N>
void JogRTDiagImpl::onLogSubreqs(unsigned int /*moduleId*/, RequestState<N>& parent,
                                 unsigned int serial, RequestTypeId subType,
                                 const unsigned int* subSerials, size_t count) {
  if (subSerials == nullptr || !isSubRequestType(subType)) return;
  StripeMask mask = stripeOf(parent);
  for (size_t i = 0; i < count; ++i) mask |= stripeOfSerial(subSerials[i]);
  HeldStripes stripes(*this, mask);
  uint32_t appSerial;
  for (;;) {
    if (parent.activeCount == 0 || parent.serial != serial) return;
    appSerial = parent.appSerial;
    const StripeMask rootStripe = stripeOfSerial(appSerial);
    if (stripes.holds(rootStripe)) break;
    // The parent's root is known only under the parent's stripe; look again once all are held.
    stripes.widen(rootStripe);
  }
  const RequestState<2>& root = slotOf(mAppRequests, kAppRequestSlots, appSerial);
  if (root.serial != appSerial || root.activeCount == 0) return;
  withTable(subType, [&](auto* table, int slots) {
    for (size_t i = 0; i < count; ++i) {
      // Overwritten without a check: a sub-request still held there is forgotten.
      auto& slot = slotOf(table, slots, subSerials[i]);
      slot.appSerial = appSerial;
      slot.serial = subSerials[i];
      slot.activeCount = 0;
      for (uint32_t& id : slot.moduleIds) id = 0;
    }
  });
}

template void JogRTDiagImpl::onLogSubreqs<2>(unsigned int, RequestState<2>&, unsigned int,
                                             RequestTypeId, const unsigned int*, size_t);
template void JogRTDiagImpl::onLogSubreqs<4>(unsigned int, RequestState<4>&, unsigned int,
                                             RequestTypeId, const unsigned int*, size_t);

}  // namespace Jog
}  // namespace Utils
}  // namespace Optik
