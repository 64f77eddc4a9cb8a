#include "win32/advapi32/accounts.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <unordered_map>
#include <vector>

#include "win32/kernel32/ansi_text.h"
#include "win32/kernel32/last_error.h"
#include "machine/machine.h"
#include "machine/registry_tree.h"
#include "win32/advapi32/sid_text.h"
#include "support/byte_reader.h"
#include "support/hash_mix.h"

namespace evtkit::win32 {
namespace {

struct AccountName {
  std::string name;    // UTF-8
  std::string domain;  // UTF-8
  SID_NAME_USE use = SidTypeUser;
};

struct WellKnownSid {
  const char* sid;
  const char* name;
  const char* domain;
  SID_NAME_USE use;
};

// The names that every Windows system gives these identifiers (the English forms).
constexpr WellKnownSid kWellKnownSids[] = {
    {"S-1-0-0", "NULL SID", "", SidTypeWellKnownGroup},
    {"S-1-1-0", "Everyone", "", SidTypeWellKnownGroup},
    {"S-1-2-0", "LOCAL", "", SidTypeWellKnownGroup},
    {"S-1-2-1", "CONSOLE LOGON", "", SidTypeWellKnownGroup},
    {"S-1-3-0", "CREATOR OWNER", "", SidTypeWellKnownGroup},
    {"S-1-3-1", "CREATOR GROUP", "", SidTypeWellKnownGroup},
    {"S-1-3-2", "CREATOR OWNER SERVER", "", SidTypeWellKnownGroup},
    {"S-1-3-3", "CREATOR GROUP SERVER", "", SidTypeWellKnownGroup},
    {"S-1-3-4", "OWNER RIGHTS", "", SidTypeWellKnownGroup},
    {"S-1-5-1", "DIALUP", "NT AUTHORITY", SidTypeWellKnownGroup},
    {"S-1-5-2", "NETWORK", "NT AUTHORITY", SidTypeWellKnownGroup},
    {"S-1-5-3", "BATCH", "NT AUTHORITY", SidTypeWellKnownGroup},
    {"S-1-5-4", "INTERACTIVE", "NT AUTHORITY", SidTypeWellKnownGroup},
    {"S-1-5-6", "SERVICE", "NT AUTHORITY", SidTypeWellKnownGroup},
    {"S-1-5-7", "ANONYMOUS LOGON", "NT AUTHORITY", SidTypeWellKnownGroup},
    {"S-1-5-8", "PROXY", "NT AUTHORITY", SidTypeWellKnownGroup},
    {"S-1-5-9", "ENTERPRISE DOMAIN CONTROLLERS", "NT AUTHORITY", SidTypeWellKnownGroup},
    {"S-1-5-10", "SELF", "NT AUTHORITY", SidTypeWellKnownGroup},
    {"S-1-5-11", "Authenticated Users", "NT AUTHORITY", SidTypeWellKnownGroup},
    {"S-1-5-12", "RESTRICTED", "NT AUTHORITY", SidTypeWellKnownGroup},
    {"S-1-5-13", "TERMINAL SERVER USER", "NT AUTHORITY", SidTypeWellKnownGroup},
    {"S-1-5-14", "REMOTE INTERACTIVE LOGON", "NT AUTHORITY", SidTypeWellKnownGroup},
    {"S-1-5-15", "This Organization", "NT AUTHORITY", SidTypeWellKnownGroup},
    {"S-1-5-17", "IUSR", "NT AUTHORITY", SidTypeWellKnownGroup},
    {"S-1-5-18", "SYSTEM", "NT AUTHORITY", SidTypeWellKnownGroup},
    {"S-1-5-19", "LOCAL SERVICE", "NT AUTHORITY", SidTypeWellKnownGroup},
    {"S-1-5-20", "NETWORK SERVICE", "NT AUTHORITY", SidTypeWellKnownGroup},
    {"S-1-5-64-10", "NTLM Authentication", "NT AUTHORITY", SidTypeWellKnownGroup},
    {"S-1-5-64-14", "SChannel Authentication", "NT AUTHORITY", SidTypeWellKnownGroup},
    {"S-1-5-64-21", "Digest Authentication", "NT AUTHORITY", SidTypeWellKnownGroup},
    {"S-1-5-113", "Local account", "NT AUTHORITY", SidTypeWellKnownGroup},
    {"S-1-5-114", "Local account and member of Administrators group", "NT AUTHORITY", SidTypeWellKnownGroup},
    {"S-1-5-1000", "Other Organization", "NT AUTHORITY", SidTypeWellKnownGroup},
    {"S-1-5-80-0", "ALL SERVICES", "NT SERVICE", SidTypeWellKnownGroup},
    {"S-1-5-32", "BUILTIN", "BUILTIN", SidTypeDomain},
    {"S-1-5-32-544", "Administrators", "BUILTIN", SidTypeAlias},
    {"S-1-5-32-545", "Users", "BUILTIN", SidTypeAlias},
    {"S-1-5-32-546", "Guests", "BUILTIN", SidTypeAlias},
    {"S-1-5-32-547", "Power Users", "BUILTIN", SidTypeAlias},
    {"S-1-5-32-548", "Account Operators", "BUILTIN", SidTypeAlias},
    {"S-1-5-32-549", "Server Operators", "BUILTIN", SidTypeAlias},
    {"S-1-5-32-550", "Print Operators", "BUILTIN", SidTypeAlias},
    {"S-1-5-32-551", "Backup Operators", "BUILTIN", SidTypeAlias},
    {"S-1-5-32-552", "Replicator", "BUILTIN", SidTypeAlias},
    {"S-1-5-32-554", "Pre-Windows 2000 Compatible Access", "BUILTIN", SidTypeAlias},
    {"S-1-5-32-555", "Remote Desktop Users", "BUILTIN", SidTypeAlias},
    {"S-1-5-32-556", "Network Configuration Operators", "BUILTIN", SidTypeAlias},
    {"S-1-5-32-558", "Performance Monitor Users", "BUILTIN", SidTypeAlias},
    {"S-1-5-32-559", "Performance Log Users", "BUILTIN", SidTypeAlias},
    {"S-1-5-32-560", "Windows Authorization Access Group", "BUILTIN", SidTypeAlias},
    {"S-1-5-32-561", "Terminal Server License Servers", "BUILTIN", SidTypeAlias},
    {"S-1-5-32-562", "Distributed COM Users", "BUILTIN", SidTypeAlias},
    {"S-1-5-32-568", "IIS_IUSRS", "BUILTIN", SidTypeAlias},
    {"S-1-5-32-569", "Cryptographic Operators", "BUILTIN", SidTypeAlias},
    {"S-1-5-32-573", "Event Log Readers", "BUILTIN", SidTypeAlias},
    {"S-1-5-32-574", "Certificate Service DCOM Access", "BUILTIN", SidTypeAlias},
    {"S-1-5-32-575", "RDS Remote Access Servers", "BUILTIN", SidTypeAlias},
    {"S-1-5-32-576", "RDS Endpoint Servers", "BUILTIN", SidTypeAlias},
    {"S-1-5-32-577", "RDS Management Servers", "BUILTIN", SidTypeAlias},
    {"S-1-5-32-578", "Hyper-V Administrators", "BUILTIN", SidTypeAlias},
    {"S-1-5-32-579", "Access Control Assistance Operators", "BUILTIN", SidTypeAlias},
    {"S-1-5-32-580", "Remote Management Users", "BUILTIN", SidTypeAlias},
    {"S-1-16-0", "Untrusted Mandatory Level", "Mandatory Label", SidTypeLabel},
    {"S-1-16-4096", "Low Mandatory Level", "Mandatory Label", SidTypeLabel},
    {"S-1-16-8192", "Medium Mandatory Level", "Mandatory Label", SidTypeLabel},
    {"S-1-16-8448", "Medium Plus Mandatory Level", "Mandatory Label", SidTypeLabel},
    {"S-1-16-12288", "High Mandatory Level", "Mandatory Label", SidTypeLabel},
    {"S-1-16-16384", "System Mandatory Level", "Mandatory Label", SidTypeLabel},
    {"S-1-16-20480", "Protected Process Mandatory Level", "Mandatory Label", SidTypeLabel},
    {"S-1-16-28672", "Secure Process Mandatory Level", "Mandatory Label", SidTypeLabel},
};

const char* const kProfileList = "SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion\\ProfileList";

// A SID of the form S-1-5-21-a-b-c: a machine's or a domain's.
bool IsDomainSid(const std::vector<std::uint8_t>& sid) {
  static const std::uint8_t prefix[] = {1, 4, 0, 0, 0, 0, 0, 5, 21, 0, 0, 0};
  return sid.size() == 24 && std::equal(std::begin(prefix), std::end(prefix), sid.begin());
}

std::uint32_t LastSubAuthority(const std::vector<std::uint8_t>& sid) {
  const std::size_t at = sid.size() - 4;
  return support::LoadLe32(sid.data() + at);
}

// Without its last sub-authority (the RID): the SID of the account's domain.
std::vector<std::uint8_t> DomainOf(const std::vector<std::uint8_t>& sid) {
  std::vector<std::uint8_t> domain(sid.begin(), sid.end() - 4);
  domain[1] = std::uint8_t(domain[1] - 1);
  return domain;
}

// A machine's own accounts, gathered once from its registry.
struct MachineAccounts {
  std::optional<std::vector<std::uint8_t>> machineSid;
  std::map<std::uint32_t, AccountName> byRid;         // users, groups and aliases of the machine
  std::map<std::uint32_t, std::string> builtinByRid;  // the machine's own names of BUILTIN aliases
  bool fromSam = false;
};

// Names of a SAM key ...\Names: each subkey is an account, its default value's type its RID.
void ReadNames(const Machine& machine, const std::string& namesKey, SID_NAME_USE use, const std::string& domain,
               std::map<std::uint32_t, AccountName>& into) {
  for (const auto& name : machine.SubkeyNames(namesKey)) {
    auto value = machine.QueryValue(namesKey + "\\" + name, "");
    if (value) into.emplace(value->type, AccountName{name, domain, use});
  }
}

std::optional<std::vector<std::uint8_t>> MachineSidFromSamV(const std::vector<std::uint8_t>& v) {
  // The domain SID closes the V value of the Account domain; find its last occurrence.
  static const std::uint8_t prefix[] = {1, 4, 0, 0, 0, 0, 0, 5, 21, 0, 0, 0};
  if (v.size() < 24) return std::nullopt;
  for (std::size_t at = v.size() - 24 + 1; at-- > 0;)
    if (std::equal(std::begin(prefix), std::end(prefix), v.begin() + std::ptrdiff_t(at)))
      return std::vector<std::uint8_t>(v.begin() + std::ptrdiff_t(at), v.begin() + std::ptrdiff_t(at) + 24);
  return std::nullopt;
}

MachineAccounts GatherAccounts(const Machine& machine) {
  MachineAccounts accounts;
  const std::string computer = machine.ComputerName();
  for (const char* domains : {"SAM\\SAM\\Domains", "SAM\\Domains"}) {
    const std::string account = std::string(domains) + "\\Account";
    if (!machine.KeyExists(account)) continue;
    accounts.fromSam = true;
    if (auto v = machine.QueryValue(account, "V")) accounts.machineSid = MachineSidFromSamV(v->data);
    ReadNames(machine, account + "\\Users\\Names", SidTypeUser, computer, accounts.byRid);
    ReadNames(machine, account + "\\Groups\\Names", SidTypeGroup, computer, accounts.byRid);
    ReadNames(machine, account + "\\Aliases\\Names", SidTypeAlias, computer, accounts.byRid);
    std::map<std::uint32_t, AccountName> builtin;
    ReadNames(machine, std::string(domains) + "\\Builtin\\Aliases\\Names", SidTypeAlias, "BUILTIN", builtin);
    for (auto& [rid, entry] : builtin) accounts.builtinByRid.emplace(rid, entry.name);
    break;
  }
  if (!accounts.machineSid) {
    // The machine's domain is the one most of its profiles belong to.
    std::map<std::vector<std::uint8_t>, int> votes;
    std::optional<std::vector<std::uint8_t>> best;
    for (const auto& name : machine.SubkeyNames(kProfileList)) {
      auto sid = SidFromText(name);
      if (!sid || sid->size() != 28) continue;
      auto domain = DomainOf(*sid);
      if (!IsDomainSid(domain)) continue;
      if (++votes[domain] > (best ? votes[*best] : 0)) best = domain;
    }
    accounts.machineSid = best;
  }
  return accounts;
}

// A machine's accounts as gathered at its machine generation: gathered again once that has
// moved (a SAM hive or a profile list of that machine edited).
std::shared_ptr<const MachineAccounts> AccountsOf(const Machine& machine) {
  struct Gathered {
    std::uint64_t generation = 0;
    std::shared_ptr<const MachineAccounts> accounts;
  };
  static std::mutex mutex;
  static auto* cache = new std::unordered_map<const Machine*, Gathered>();
  const std::uint64_t generation = MachineGeneration(machine);
  {
    std::lock_guard lock(mutex);
    auto found = cache->find(&machine);
    if (found != cache->end() && found->second.generation == generation) return found->second.accounts;
  }
  auto accounts = std::make_shared<const MachineAccounts>(GatherAccounts(machine));
  std::lock_guard lock(mutex);
  (*cache)[&machine] = Gathered{generation, accounts};
  return accounts;
}

std::optional<AccountName> FromProfileList(const Machine& machine, const std::string& sidText, bool ofMachine) {
  auto path = machine.QueryText(std::string(kProfileList) + "\\" + sidText, "ProfileImagePath");
  if (!path) return std::nullopt;
  std::string image = *path;
  while (!image.empty() && (image.back() == '\\' || image.back() == '/')) image.pop_back();
  const std::size_t slash = image.find_last_of("\\/");
  std::string name = slash == std::string::npos ? image : image.substr(slash + 1);
  if (name.empty()) return std::nullopt;
  // A profile folder of a second account of the same name carries a suffix (".MACHINE").
  return AccountName{name, ofMachine ? machine.ComputerName() : std::string(), SidTypeUser};
}

std::optional<AccountName> Lookup(const Machine& machine, const std::vector<std::uint8_t>& sid) {
  const std::string text = SidToText(sid.data(), sid.size());
  const auto gathered = AccountsOf(machine);
  const MachineAccounts& accounts = *gathered;
  // BUILTIN aliases as the machine names them (localized systems), else the standard names.
  if (sid.size() == 16 && text.starts_with("S-1-5-32-")) {
    auto found = accounts.builtinByRid.find(LastSubAuthority(sid));
    if (found != accounts.builtinByRid.end()) return AccountName{found->second, "BUILTIN", SidTypeAlias};
  }
  for (const auto& known : kWellKnownSids)
    if (text == known.sid) return AccountName{known.name, known.domain, known.use};
  if (accounts.machineSid) {
    if (sid == *accounts.machineSid) return AccountName{machine.ComputerName(), machine.ComputerName(), SidTypeDomain};
    if (sid.size() == 28 && DomainOf(sid) == *accounts.machineSid) {
      auto found = accounts.byRid.find(LastSubAuthority(sid));
      if (found != accounts.byRid.end()) return found->second;
    }
  }
  const bool ofMachine = accounts.machineSid && sid.size() == 28 && DomainOf(sid) == *accounts.machineSid;
  // ProfileList names accounts when the SAM hive is absent, and domain accounts that logged on.
  if (!accounts.fromSam || !ofMachine) return FromProfileList(machine, text, ofMachine);
  return std::nullopt;
}

// What LookupAccountSidA answers for one SID on one machine in one code page, kept while that
// machine's generation stands: an answer is worked out and converted to its code page once.
struct AnswerKey {
  const Machine* machine = nullptr;
  UINT codePage = 0;
  std::uint8_t length = 0;
  std::array<std::uint8_t, 8 + 4 * kMaxSidSubAuthorities> sid{};
  bool operator==(const AnswerKey& other) const {
    return machine == other.machine && codePage == other.codePage && length == other.length &&
           std::memcmp(sid.data(), other.sid.data(), length) == 0;
  }
};

struct AnswerKeyHash {
  std::size_t operator()(const AnswerKey& key) const {
    // A SID is 8 bytes and then 4 per sub-authority: hashed 4 bytes at a step.
    std::uint64_t hash = reinterpret_cast<std::uintptr_t>(key.machine) ^ (std::uint64_t{key.codePage} << 32) ^ key.length;
    for (std::size_t at = 0; at + 4 <= key.length; at += 4) {
      std::uint32_t word;
      std::memcpy(&word, key.sid.data() + at, 4);
      hash = support::HashMix(hash, word);
    }
    return std::size_t(hash ^ (hash >> 29));
  }
};

struct Answer {
  bool mapped = false;
  std::string name;    // ANSI
  std::string domain;  // ANSI
  SID_NAME_USE use = SidTypeUser;
};

class AnswerCache {
 public:
  // Calls `deliver` with the cached answer under the cache's lock; false when there is none
  // at the current generation of the key's machine.
  template <typename Deliver>
  bool Find(const AnswerKey& key, Deliver&& deliver) {
    const std::uint64_t now = MachineGeneration(*key.machine);
    std::lock_guard lock(mutex_);
    auto found = answers_.find(key);
    if (found == answers_.end()) return false;
    if (found->second.generation != now) {
      answers_.erase(found);
      return false;
    }
    deliver(found->second.answer);
    return true;
  }
  // `generation`: the generation of the key's machine read before the answer was worked out,
  // so that an answer from a machine that changed meanwhile is dropped at the next look.
  void Keep(const AnswerKey& key, Answer answer, std::uint64_t generation) {
    std::lock_guard lock(mutex_);
    if (answers_.size() >= kMaxAnswers) answers_.clear();  // a log of countless accounts
    answers_.insert_or_assign(key, Kept{generation, std::move(answer)});
  }

 private:
  static constexpr std::size_t kMaxAnswers = 4096;
  struct Kept {
    std::uint64_t generation = 0;
    Answer answer;
  };
  std::mutex mutex_;
  std::unordered_map<AnswerKey, Kept, AnswerKeyHash> answers_;
};

// One cache per thread: threads that look up accounts at once (a host rendering on several)
// never wait for each other; each works an answer out once per generation of the machine.
AnswerCache& Answers() {
  thread_local AnswerCache cache;
  return cache;
}

Answer WorkOutAnswer(const Machine& machine, const std::uint8_t* sid, std::size_t length, UINT codePage) {
  Answer answer;
  auto account = Lookup(machine, std::vector<std::uint8_t>(sid, sid + length));
  if (!account) return answer;
  answer.mapped = true;
  answer.name = AnsiFromUtf8(account->name, codePage);
  answer.domain = AnsiFromUtf8(account->domain, codePage);
  answer.use = account->use;
  return answer;
}

BOOL Deliver(const Answer& answer, LPSTR name, DWORD* cchName, LPSTR referencedDomainName,
             DWORD* cchReferencedDomainName, PSID_NAME_USE use) {
  if (!answer.mapped) {
    SetLastError(ERROR_NONE_MAPPED);
    return FALSE;
  }
  const std::string& ansiName = answer.name;
  const std::string& ansiDomain = answer.domain;
  if (*cchName < ansiName.size() + 1 || *cchReferencedDomainName < ansiDomain.size() + 1 || !name ||
      (!referencedDomainName && *cchReferencedDomainName)) {
    const bool fits = *cchName >= ansiName.size() + 1 && *cchReferencedDomainName >= ansiDomain.size() + 1;
    *cchName = DWORD(ansiName.size() + 1);
    *cchReferencedDomainName = DWORD(ansiDomain.size() + 1);
    SetLastError(fits ? ERROR_INVALID_PARAMETER : ERROR_INSUFFICIENT_BUFFER);
    return FALSE;
  }
  std::memcpy(name, ansiName.c_str(), ansiName.size() + 1);
  std::memcpy(referencedDomainName, ansiDomain.c_str(), ansiDomain.size() + 1);
  *cchName = DWORD(ansiName.size());
  *cchReferencedDomainName = DWORD(ansiDomain.size());
  if (use) *use = answer.use;
  SetLastError(ERROR_SUCCESS);
  return TRUE;
}

}  // namespace
}  // namespace evtkit::win32

using namespace evtkit::win32;

BOOL LookupAccountSidA(LPCSTR systemName, PSID sid, LPSTR name, DWORD* cchName, LPSTR referencedDomainName,
                       DWORD* cchReferencedDomainName, PSID_NAME_USE use) {
  if (!cchName || !cchReferencedDomainName) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  const auto* bytes = static_cast<const std::uint8_t*>(sid);
  // The header tells the length; a SID is never longer than 15 sub-authorities.
  const std::size_t length = bytes && bytes[0] == 1 && bytes[1] <= kMaxSidSubAuthorities ? 8 + 4 * std::size_t(bytes[1]) : 0;
  if (!length) {
    SetLastError(ERROR_INVALID_SID);
    return FALSE;
  }
  AnswerKey key;
  if (!systemName || !*systemName) {
    // The local machine, as FindServerMachine names it, without a second look for its code page.
    Machine& local = LocalMachine();
    key.machine = &local;
    key.codePage = local.AnsiCodePage();
  } else {
    DWORD error = ERROR_SUCCESS;
    key.machine = FindServerMachine(systemName, &error);
    if (!key.machine) {
      SetLastError(error ? error : RPC_S_SERVER_UNAVAILABLE);
      return FALSE;
    }
    key.codePage = GetACP();
  }
  const Machine* machine = key.machine;
  key.length = std::uint8_t(length);
  std::memcpy(key.sid.data(), bytes, length);
  BOOL result = FALSE;
  AnswerCache& answers = Answers();
  if (answers.Find(key, [&](const Answer& answer) {
        result = Deliver(answer, name, cchName, referencedDomainName, cchReferencedDomainName, use);
      }))
    return result;
  const std::uint64_t generation = MachineGeneration(*machine);
  Answer answer = WorkOutAnswer(*machine, bytes, length, key.codePage);
  result = Deliver(answer, name, cchName, referencedDomainName, cchReferencedDomainName, use);
  const DWORD delivered = GetLastError();
  answers.Keep(key, std::move(answer), generation);
  SetLastError(delivered);
  return result;
}
