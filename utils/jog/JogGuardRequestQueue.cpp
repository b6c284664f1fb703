// The request guards' pool and queue, kept in shards by serial.
#include "JogGuardRequestQueue.h"

#include "JogClock.h"

namespace Optik {
namespace Utils {
namespace Jog {

namespace {

// Keeps the requests under watch in per-shard arrays, so starting or ending a guard usually locks
// just the shard its serial maps to. A record moves between a shard's free stack and its active
// array, and while it is being moved from one shard to another it is in no list. Each active entry
// carries a nanosecond stamp that orders requests across shards and tells successive uses of one
// record apart. The patrol calls oldest, judges its copy without any shard lock, then passes that
// copy to drop, which checks it again. Status counts and iteration go through the two views, which
// reach into the same shards.
int64_t stampOf(const timespec& t) {
  return static_cast<int64_t>(t.tv_sec) * 1000000000 + t.tv_nsec;
}

}  // namespace

// The constructor divides an index by the records per shard. With 70 records and 16 shards that
// would be 4 per shard, and record 69 would land in shard 17, past the array.
static_assert(JogGuardRequestQueue::kPoolSize % JogGuardRequestQueue::kShards == 0,
              "every shard starts with the same number of records");

// Records 0 to 3 go to shard 0, 4 to 7 to shard 1, and so on. The views only store the reference
// here, since mShards is constructed after them.
JogGuardRequestQueue::JogGuardRequestQueue() : records(), activeRecords(*this), freeRecords(*this) {
  for (size_t i = 0; i < kPoolSize; ++i) {
    Shard& shard = mShards[i / kRecordsPerShard];
    shard.freeRecords[shard.freeCount++] = &records[i];
  }
}

// fn must not lock a shard itself: std::mutex is not recursive, so the thread would block on
// itself.
template <typename Fn>
void JogGuardRequestQueue::withAllShards(Fn&& fn) {
  for (Shard& shard : mShards) shard.lock.lock();
  fn(mShards);
  for (size_t i = kShards; i-- > 0;) mShards[i].lock.unlock();
}

// Shifts the later entries down instead of swapping in the last one, because modify, oldest and
// begin rely on oldest-first order. Removing position 1 of A, B, C leaves A, C. The caller holds
// the shard's lock and decides what becomes of the record.
void JogGuardRequestQueue::removeAt(Shard& shard, size_t position) {
  for (size_t i = position + 1; i < shard.activeCount; ++i) shard.active[i - 1] = shard.active[i];
  --shard.activeCount;
}

// Starts at the next shard and wraps round, so home 14 tries 15, 0, 1 and so on up to 13. The
// caller must not hold a shard lock.
JogGuardRequestQueue::RequestRecord* JogGuardRequestQueue::takeFromOtherShard(size_t home) {
  for (size_t step = 1; step < kShards; ++step) {
    Shard& other = mShards[(home + step) % kShards];
    std::lock_guard<std::mutex> held(other.lock);
    if (other.freeCount > 0) return other.freeRecords[--other.freeCount];
  }
  return nullptr;
}

bool JogGuardRequestQueue::add(unsigned int moduleId, RequestTypeId type, unsigned int serial,
                               int timeoutMs) {
  const size_t home = serial % kShards;
  Shard& shard = mShards[home];
  std::unique_lock<std::mutex> held(shard.lock);
  RequestRecord* record = nullptr;
  if (shard.freeCount > 0) {
    record = shard.freeRecords[--shard.freeCount];
  } else {
    // One shard lock at a time: this shard's is let go while another shard gives a record.
    held.unlock();
    record = takeFromOtherShard(home);
    if (record == nullptr) return false;  // pool exhausted: this request is not watched
    // The borrowed record is in no list yet, so no other thread can reach it during the gap
    // between the locks.
    held.lock();
  }
  timespec now;
  clock_gettime(CLOCK_MONOTONIC, &now);
  record->moduleId = moduleId;
  record->type = type;
  record->serial = serial;
  record->timeoutMs = timeoutMs;
  record->startTime = now;
  // Read under the shard's lock, so entries are appended in stamp order. If the last stamp was
  // 5000 and the clock still gives 5000, the new one is 5001; startTime keeps the unadjusted clock
  // value for ages.
  int64_t stamp = stampOf(now);
  if (stamp <= shard.lastStamp) stamp = shard.lastStamp + 1;
  shard.lastStamp = stamp;
  shard.active[shard.activeCount++] = ActiveEntry{record, stamp};
  return true;
}

void JogGuardRequestQueue::modify(unsigned int serial, int timeoutMs) {
  Shard& shard = shardOf(mShards, serial);
  std::lock_guard<std::mutex> held(shard.lock);
  for (size_t i = 0; i < shard.activeCount; ++i) {
    if (shard.active[i].record->serial == serial) {
      shard.active[i].record->timeoutMs = timeoutMs;
      return;
    }
  }
}

bool JogGuardRequestQueue::remove(unsigned int moduleId, RequestTypeId type, unsigned int serial,
                                  const timespec& now, int32_t* ageMs) {
  Shard& shard = shardOf(mShards, serial);
  std::lock_guard<std::mutex> held(shard.lock);
  for (size_t i = shard.activeCount; i-- > 0;) {
    RequestRecord* record = shard.active[i].record;
    if (record->moduleId == moduleId && record->type == type && record->serial == serial) {
      *ageMs = elapsedMs(record->startTime, now);
      removeAt(shard, i);
      // The record joins the shard of its serial, which need not be the one it started in. Each
      // shard's arrays have room for the whole pool, so this cannot overflow.
      shard.freeRecords[shard.freeCount++] = record;
      return true;
    }
  }
  return false;
}

// Index 0 is each shard's oldest, so comparing the heads is enough. Leaves *out untouched when
// nothing is watched.
bool JogGuardRequestQueue::oldest(Oldest* out) {
  bool found = false;
  withAllShards([&](Shard* shards) {
    for (size_t s = 0; s < kShards; ++s) {
      const Shard& shard = shards[s];
      // Strictly older only: on a tie the lower shard stays first.
      if (shard.activeCount > 0 && (!found || shard.active[0].stamp < out->stamp)) {
        out->fields = *shard.active[0].record;
        out->record = shard.active[0].record;
        out->stamp = shard.active[0].stamp;
        found = true;
      }
    }
  });
  return found;
}

bool JogGuardRequestQueue::drop(const Oldest& oldest) {
  Shard& shard = shardOf(mShards, oldest.fields.serial);
  std::lock_guard<std::mutex> held(shard.lock);
  for (size_t i = 0; i < shard.activeCount; ++i) {
    // The pointer alone is not enough: the request may have ended and its record been reused for
    // another one. Stamps strictly increase within a shard, so a reused record there has a
    // different stamp.
    if (shard.active[i].record == oldest.record && shard.active[i].stamp == oldest.stamp) {
      removeAt(shard, i);
      shard.freeRecords[shard.freeCount++] = const_cast<RequestRecord*>(oldest.record);
      return true;
    }
  }
  return false;
}

// Shards are locked one after another, so the sum may mix counts from slightly different moments
// while guards come and go.
size_t JogGuardRequestQueue::countAll(size_t Shard::*count) {
  size_t n = 0;
  for (Shard& shard : mShards) {
    std::lock_guard<std::mutex> held(shard.lock);
    n += shard.*count;
  }
  return n;
}

size_t JogGuardRequestQueue::ActiveView::size() const {
  return mQueue.countAll(&Shard::activeCount);
}

JogGuardRequestQueue::RequestRecord* const* JogGuardRequestQueue::ActiveView::begin() {
  mOrderedCount = 0;
  mQueue.withAllShards([&](Shard* shards) {
    // Merge of the shards' oldest-first lists by stamp; ties go to the lower shard.
    size_t next[kShards] = {};
    for (;;) {
      // kShards stands for no pick yet; if it survives the scan, every list is used up.
      size_t pick = kShards;
      for (size_t s = 0; s < kShards; ++s) {
        if (next[s] < shards[s].activeCount &&
            (pick == kShards ||
             shards[s].active[next[s]].stamp < shards[pick].active[next[pick]].stamp)) {
          pick = s;
        }
      }
      if (pick == kShards) break;
      mOrdered[mOrderedCount++] = shards[pick].active[next[pick]++].record;
    }
  });
  return mOrdered;
}

JogGuardRequestQueue::RequestRecord* JogGuardRequestQueue::ActiveView::back() const {
  RequestRecord* newest = nullptr;
  mQueue.withAllShards([&](Shard* shards) {
    int64_t newestStamp = 0;
    for (size_t s = 0; s < kShards; ++s) {
      const Shard& shard = shards[s];
      if (shard.activeCount == 0) continue;
      const ActiveEntry& last = shard.active[shard.activeCount - 1];
      // On a tie the higher shard is the later one, as in begin().
      if (newest == nullptr || last.stamp >= newestStamp) {
        newest = last.record;
        newestStamp = last.stamp;
      }
    }
  });
  return newest;
}

void JogGuardRequestQueue::ActiveView::pop_back() {
  const RequestRecord* newest = back();
  if (newest == nullptr) return;
  Shard& shard = shardOf(mQueue.mShards, newest->serial);
  std::lock_guard<std::mutex> held(shard.lock);
  for (size_t i = shard.activeCount; i-- > 0;) {
    if (shard.active[i].record == newest) {
      removeAt(shard, i);  // the record goes back to the pool through freeRecords
      return;
    }
  }
}

size_t JogGuardRequestQueue::FreeView::size() const { return mQueue.countAll(&Shard::freeCount); }

void JogGuardRequestQueue::FreeView::push_back(RequestRecord* record) {
  // Chosen by the record's address, not its serial: record 13 goes to shard 13 / 4 = 3.
  Shard& shard = mQueue.mShards[mQueue.homeShard(record)];
  std::lock_guard<std::mutex> held(shard.lock);
  shard.freeRecords[shard.freeCount++] = record;
}

}  // namespace Jog
}  // namespace Utils
}  // namespace Optik
