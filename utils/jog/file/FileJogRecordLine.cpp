/*
 * Reads the kind from a record's header word and passes the record, cast to that kind's struct, to
 * the matching FileJogWriter method.
 */
#include "file/FileJogRecordLine.h"

#include <atomic>

#include "file/FileJogWriter.h"

namespace Optik {
namespace Utils {
namespace Jog {
namespace File {

void writeRecordLine(FileJogWriter& writer, const LogHeader* header) {
  // A relaxed load orders nothing, so the caller must already have seen the record committed
  // through an acquire load.
  switch (LogHeader::kindOf(header->word.load(std::memory_order_relaxed))) {
    case LOG_TYPE_ENTER:
      writer.onLogEnter(reinterpret_cast<const LogEnterExit*>(header));
      break;
    case LOG_TYPE_EXIT:
      writer.onLogExit(reinterpret_cast<const LogEnterExit*>(header));
      break;
    case LOG_TYPE_DISCARD:
      writer.onLogDiscard(reinterpret_cast<const LogDiscard*>(header));
      break;
    case LOG_TYPE_SUBREQS:
      writer.onLogSubreqs(reinterpret_cast<const LogSubreqs*>(header));
      break;
    case LOG_TYPE_FUNC:
      writer.onLogFunc(reinterpret_cast<const LogFunc*>(header));
      break;
    case LOG_TYPE_FUNC_EXT:
      writer.onLogFuncExt(reinterpret_cast<const LogFuncExt*>(header));
      break;
    case LOG_TYPE_DETAILS:
      writer.onLogDetails(reinterpret_cast<const LogDetails*>(header));
      break;
    case LOG_TYPE_DETAILS_ARGS:
      writer.onLogDetailsArgs(reinterpret_cast<const LogDetailsArgs*>(header));
      break;
    // Kind 0 (reserved, not committed) and values above LOG_TYPE_DETAILS_ARGS, such as 9, end
    // here, so no struct is laid over bytes of another layout.
    default:
      break;
  }
}

}  // namespace File
}  // namespace Jog
}  // namespace Utils
}  // namespace Optik
