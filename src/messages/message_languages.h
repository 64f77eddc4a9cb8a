#pragma once
// The languages in which the texts of a manifest provider's events are looked for, in order:
// the language the host chose (SetMessageLanguage), else the machine's own UI languages (its
// default UI language, ...\Control\Nls\Language values Default and InstallLanguage, then the
// installed UI languages, the subkeys of ...\Control\MUI\UILanguages in registry order); then
// en-US. Each language appears once. A module's neutral table, and the one language of a
// module that has only one, follow these (see manifest_message.h).
#include <optional>
#include <string>
#include <vector>

#include "win32/win32_types.h"

namespace evtkit::messages {

// The language that the host chose for manifest texts; nullopt goes back to the machine's.
EVTKIT_INTERNAL void SetMessageLanguage(std::optional<LANGID> language);
EVTKIT_INTERNAL std::optional<LANGID> ChosenMessageLanguage();

// The languages of the local machine's registry, in the order above (without en-US).
EVTKIT_INTERNAL std::vector<LANGID> MachineUiLanguages();
// The order above, en-US included.
EVTKIT_INTERNAL std::vector<LANGID> PreferredMessageLanguages();

// "de-DE" for 0x0407; "0x0407" for a language without a known locale name.
EVTKIT_INTERNAL std::string LanguageText(LANGID language);

}  // namespace evtkit::messages
