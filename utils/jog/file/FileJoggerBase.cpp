#include "file/FileJoggerBase.h"

#include <time.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "JogSettings.h"
#include "file/FileJogConstants.h"
#include "file/FileJogLaneSlots.h"
#include "file/FileJogRecordLine.h"
#include "file/FileJogWriter.h"
#include "file/LaneMerge.h"
#include "file/TickClock.h"
#include "jog/Jog.h"

namespace Optik {
namespace Utils {
namespace Jog {
namespace File {

FileJoggerBase::FileJoggerBase(size_t laneCount)
    : lineClockId(readMonoClock() ? CLOCK_MONOTONIC : CLOCK_REALTIME),
      lastSerial(0),
      threadRunning(false),
      neHook(0),
      recording(laneCount, bufferMutex, filled, bufferPool, horizons, wakeCond, *this) {
  TickClock::calibrate();  // the tick table has its first points before the first record
  memset(hookActions, 0, sizeof(hookActions));
  memset(prevActions, 0, sizeof(prevActions));
}

FileJoggerBase::~FileJoggerBase() {
  // A crash after this sink is gone must not find it.
  FileJoggerBase* self = this;
  sActiveLogger.compare_exchange_strong(self, nullptr);
  crashDump.releaseWriter();
  std::lock_guard<std::mutex> lock(bufferMutex);
  // The pool unmaps its spares as it goes, after this.
  while (Buffer* buffer = filled.popFront()) bufferPool.freeBuffer(buffer);
  for (size_t lane = 0; lane < kMaxLanes; ++lane)
    bufferPool.freeBuffer(recording.takeCurrent(lane));
}

char* FileJoggerBase::getTimeStamp(int clockId, char* buf, size_t len) {
  if (buf == nullptr || len == 0) return buf;
  struct timespec now = {0, 0};
  clock_gettime(clockId, &now);
  struct tm tm;
  if (localtime_r(&now.tv_sec, &tm) == nullptr) memset(&tm, 0, sizeof(tm));
  // Yields 0 when the text does not fit, and the fraction is then written from the start of buf.
  const size_t n = strftime(buf, len, "%m-%d %H:%M:%S", &tm);
  if (snprintf(buf + n, len - n, ".%06ld", static_cast<long>(now.tv_nsec / 1000)) < 0) {
    buf[n] = '\0';
  }
  return buf;
}

void FileJoggerBase::getFolderPath(char* buf, size_t len) { FileJogger_getFolderPath(buf, len); }

uint32_t FileJoggerBase::writeBuffer(FileJogWriter& writer, const Buffer* buffer) {
  if (buffer == nullptr) return 0;
  // The merge of this one buffer: its records in buffer order, the same walk as the crash
  // handler's. It only reads the buffer (no done call), hence the cast.
  LaneMerge merge(const_cast<Buffer*>(buffer), buffer, 0);
  while (const LogHeader* record = merge.next()) writeRecordLine(writer, record);
  return merge.stepped();
}

}  // namespace File
}  // namespace Jog
}  // namespace Utils
}  // namespace Optik
