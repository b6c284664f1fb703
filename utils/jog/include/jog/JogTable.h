// Module and request-type display names. Lookups run on any thread without a lock: a 256-slot
// cache of 16-bit indices sits in front of a binary search over a constant sorted table; a
// concurrent writer can only replace one valid index by another, and every hit is verified.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>

#include "jog/Jogger.h"

namespace Optik {
namespace Utils {
namespace Jog {

class JogTable {
 public:
  static constexpr size_t kModuleCount = 154;
  static constexpr size_t kCacheSize = 256;
  // One row per value from INVALID to END; END and above have no name. A new type goes before
  // END in RequestTypeId and gets its row in kRequestTypes; the table's checks catch the rest.
  static constexpr size_t kRequestTypeCount = static_cast<size_t>(END) + 1;
  static constexpr RequestTypeId kLastNamedRequestType = static_cast<RequestTypeId>(END - 1);

  struct ModuleEntry {
    uint32_t id;
    const char* name;
  };
  struct RequestTypeEntry {
    uint32_t value;
    const char* name;
  };

  // Does nothing: the cache is ready after static start-up.
  void init();
  // The module's display name, or null when the ID is not in the table.
  const char* getModuleName(uint32_t moduleId) const;
  // Names for INVALID .. kLastNamedRequestType; null for END and above.
  const char* getRequestTypeName(RequestTypeId type) const;
  // Clears the cache to index 0 (static start-up).
  void clearCache();

  static const ModuleEntry kModules[kModuleCount];
  static const RequestTypeEntry kRequestTypes[kRequestTypeCount];
  static JogTable sSingleton;

  // Relaxed 16-bit words: a racing writer stores another valid index.
  mutable std::atomic<uint16_t> mCache[kCacheSize];
};

// getRequestTypeName with "?" in place of null.
const char* getJogReqNameById(RequestTypeId type);

// Lookups with "?" in place of null, as every printer shows them.
inline const char* moduleNameOrUnknown(uint32_t moduleId) {
  const char* name = JogTable::sSingleton.getModuleName(moduleId);
  return name ? name : "?";
}
inline const char* requestNameOrUnknown(RequestTypeId type) {
  const char* name = JogTable::sSingleton.getRequestTypeName(type);
  return name ? name : "?";
}

}  // namespace Jog
}  // namespace Utils
}  // namespace Optik
