/*
 * Resolves the text a user gives for a module to its entry in kModules, trying names before
 * hexadecimal IDs.
 */
#include "Modules.h"

#include <strings.h>

#include <cstdlib>

#include "jog/JogTable.h"

namespace JogSim {

const ModuleInfo* findModule(const char* text) {
  if (text == nullptr || *text == '\0') return nullptr;
  for (const ModuleInfo& m : kModules) {
    const char* name = Optik::Utils::Jog::JogTable::sSingleton.getModuleName(m.id);
    if (strcasecmp(text, m.key) == 0 || (name != nullptr && strcasecmp(text, name) == 0)) {
      return &m;
    }
  }
  char* end = nullptr;
  const unsigned long id = strtoul(text, &end, 16);
  // The whole text must be hexadecimal: "401001x" leaves the x unread and matches nothing.
  if (end != text && *end == '\0') {
    for (const ModuleInfo& m : kModules) {
      if (m.id == id) return &m;
    }
  }
  return nullptr;
}

}  // namespace JogSim
