#include "records/standing_texts.h"

#include <cstring>

#include "classlib/string_table.h"
#include "resources/string_ids.h"

namespace evtkit::records {

bool IsNamedAccount(const char* userString) {
  if (!userString) return false;
  const char* notAvailable = evtkit::classlib::FindStringResource(IDS_NOT_AVAILABLE);
  return !(notAvailable && std::strcmp(userString, notAvailable) == 0);
}

bool IsFoundMessage(const char* translation) {
  const char* fallback = evtkit::classlib::FindStringResource(IDS_CANNOT_TRANSLATE);
  return !(translation && fallback && std::strcmp(translation, fallback) == 0);
}

}  // namespace evtkit::records
