// The watchdog's request guards: a fixed pool of 64 records and the requests under watch, in
// order of registration.
//
// The records are kept in 16 shards chosen by serial modulo 16, each with its own lock, its own
// free records and its own active records (oldest first), on cache lines of their own, so guards
// of requests with other serials take other locks and write other lines. A guard's module, type
// and serial always lead to the same shard, so "the oldest with this serial" and "the newest
// with this module, type and serial" are answered inside one shard. Across shards the order of
// registration is the registration stamp: the monotonic clock in nanoseconds, read under the
// shard's lock and kept strictly increasing within a shard (ties across shards go to the lower
// shard). A shard whose own free records are used up takes one from another shard, holding one
// shard lock at a time, so the pool still holds 64 guards whatever their serials.
//
// activeRecords and freeRecords show the shards as one queue and one free list (the status
// counts, and tests); each of their operations takes the shard locks it needs. The patrol reads
// a copy of the oldest request (oldest) and drops it from watch only if it is still watched.
//
// Lock order: the monitor's lock, then shard locks in increasing index. The request operations
// take one shard lock at a time; only the whole-queue views take several, in that order. No
// other lock is taken while a shard lock is held.
#pragma once

#include <time.h>

#include <cstddef>
#include <cstdint>
#include <mutex>

#include "jog/Jogger.h"

namespace Optik {
namespace Utils {
namespace Jog {

class JogGuardRequestQueue {
 public:
  static constexpr size_t kPoolSize = 64;
  static constexpr size_t kShards = 16;

  struct RequestRecord {
    uint32_t moduleId;
    RequestTypeId type;
    uint32_t serial;
    int32_t timeoutMs;  // warning threshold, abort threshold when above the request minimum
    timespec startTime;
  };

  // The oldest watched request as the patrol reads it: a copy, and what identifies the record.
  struct Oldest {
    RequestRecord fields;
    const RequestRecord* record;
    int64_t stamp;
  };

  // The shards as one queue, oldest first.
  class ActiveView {
   public:
    explicit ActiveView(JogGuardRequestQueue& queue) : mQueue(queue) {}
    size_t size() const;
    bool empty() const { return size() == 0; }
    // The newest record, null when nothing is watched; pop_back takes it out of the queue
    // without returning it to the pool (freeRecords.push_back does that).
    RequestRecord* back() const;
    void pop_back();
    // Iteration sees the queue as begin() found it; end() belongs to the last begin(). The
    // snapshot lives in the view: iterate under the monitor's lock.
    RequestRecord* const* begin();
    RequestRecord* const* end() const { return mOrdered + mOrderedCount; }

   private:
    JogGuardRequestQueue& mQueue;
    RequestRecord* mOrdered[kPoolSize] = {};
    size_t mOrderedCount = 0;
  };

  // The free records of all shards as one list.
  class FreeView {
   public:
    explicit FreeView(JogGuardRequestQueue& queue) : mQueue(queue) {}
    size_t size() const;
    bool empty() const { return size() == 0; }
    // Returns a record, no longer watched, to the pool.
    void push_back(RequestRecord* record);

   private:
    JogGuardRequestQueue& mQueue;
  };

  JogGuardRequestQueue();
  JogGuardRequestQueue(const JogGuardRequestQueue&) = delete;
  JogGuardRequestQueue& operator=(const JogGuardRequestQueue&) = delete;

  // Watches a request; false when all 64 records are in use.
  bool add(unsigned int moduleId, RequestTypeId type, unsigned int serial, int timeoutMs);
  // The oldest record with serial gets timeoutMs.
  void modify(unsigned int serial, int timeoutMs);
  // Ends the newest record of (moduleId, type, serial); false when none matches. *ageMs:
  // its age at now.
  bool remove(unsigned int moduleId, RequestTypeId type, unsigned int serial, const timespec& now,
              int32_t* ageMs);
  // The oldest watched request; false when none.
  bool oldest(Oldest* out);
  // Drops oldest's record from watch if it is still watched; false when it has ended since.
  bool drop(const Oldest& oldest);

  alignas(64) RequestRecord records[kPoolSize];
  ActiveView activeRecords;
  FreeView freeRecords;

 private:
  struct ActiveEntry {
    RequestRecord* record;
    int64_t stamp;
  };
  struct alignas(64) Shard {
    std::mutex lock;
    size_t freeCount = 0;
    size_t activeCount = 0;
    int64_t lastStamp = 0;
    RequestRecord* freeRecords[kPoolSize];
    ActiveEntry active[kPoolSize];  // oldest first
  };
  // Calls fn(shards) with every shard lock held, taken in increasing index.
  template <typename Fn>
  void withAllShards(Fn&& fn);
  // One count summed over the shards, each read under its lock.
  size_t countAll(size_t Shard::*count);
  static Shard& shardOf(Shard* shards, unsigned int serial) { return shards[serial % kShards]; }
  static void removeAt(Shard& shard, size_t position);
  // A free record of another shard than home; null when the whole pool is in use.
  RequestRecord* takeFromOtherShard(size_t home);
  // Each shard starts with a block of its own records, on cache lines of their own.
  static constexpr size_t kRecordsPerShard = kPoolSize / kShards;
  size_t homeShard(const RequestRecord* record) const {
    return static_cast<size_t>(record - records) / kRecordsPerShard;
  }

  Shard mShards[kShards];
};

}  // namespace Jog
}  // namespace Utils
}  // namespace Optik
