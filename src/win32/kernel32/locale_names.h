#pragma once
// Locale names ("en-US") of Windows language identifiers, as the folders of language resource
// files (<locale>\<module>.mui) are named.
#include <optional>
#include <string_view>

#include "win32/win32_types.h"

namespace evtkit::win32 {

EVTKIT_INTERNAL std::optional<std::string_view> LocaleNameOfLanguage(LANGID language);
// The language of a locale name, compared without regard to case; nullopt for one not listed.
EVTKIT_INTERNAL std::optional<LANGID> LanguageOfLocaleName(std::string_view locale);

}  // namespace evtkit::win32
