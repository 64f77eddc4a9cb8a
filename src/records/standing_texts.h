#pragma once
// The texts that a record's account name and message take when there is nothing to show: the
// "N/A" of an account that the machine cannot name, and the fallback text that stands where no
// message was found. A host tells them from real names and messages with these.
namespace evtkit::records {

// Whether GetUserString's text names an account (not null, not the "N/A" text).
bool IsNamedAccount(const char* userString);
// Whether GetTranslation's text is a message found for the record (not the fallback text).
bool IsFoundMessage(const char* translation);

}  // namespace evtkit::records
