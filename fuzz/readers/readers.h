#pragma once
// One entry per reader of untrusted input: each hands the bytes to the reader the way the
// library does with an artefact, walks everything the reader then serves, and checks what it
// promises (a record copy that stays within its own length, a text that lies inside the
// table). Damaged input must end in the reader's own error or fallback; anything else (a crash,
// an overrun, a leak, a hang, a broken promise) is a fault. The libFuzzer targets and the
// regression tests of tests/malformed share these entries.
#include <cstddef>
#include <cstdint>
#include <span>

namespace evtkit::fuzz {

using Input = std::span<const std::uint8_t>;

// .evt files: EvtLogFile::FromBytes, every record decoded and converted to the single-byte
// EVENTLOGRECORD form.
void ReadEvtFile(Input bytes);
// .evtx files: OpenEvtxLogFile, every record decoded and converted as for .evt files.
void ReadEvtxFile(Input bytes);
// PE files: PeImage, the message-table resources in every language, a few identifiers, and
// the compiled event manifest (ReadModuleManifest).
void ReadPeImage(Input bytes);
// The same file loaded as a data module (LoadLibraryExA's path) and asked through FormatMessageA.
void ReadMessageModule(Input bytes);
// A compiled event manifest (a WEVT_TEMPLATE resource's bytes): ReadManifest, every provider,
// event, template (its XML walked), item and map looked up as a reader of it would.
void ReadWevtManifest(Input bytes);
// A message-table resource's bytes; the first four bytes are the identifier looked up.
void ReadMessageTable(Input bytes);
// FormatMessageA on a caller's string: a flag byte, the message text up to a NUL, then
// NUL-separated insertion strings.
void ReadFormatMessage(Input bytes);
// .reg exports, in the 5.00 and REGEDIT4 forms.
void ReadRegFile(Input bytes);
// Registry hive files: our structural checks, then hivex.
void ReadHiveFile(Input bytes);
// The persistent object format: objects, class records, strings, counts.
void ReadArchive(Input bytes);
// A raw disk image: its volumes, each NTFS or FAT file system opened, walked and its files read.
void ReadDiskImage(Input bytes);

// Archives of sources: a mode byte, then a source as an object, a source's body, or an array
// of sources (SerializeElements); every source read is walked, stored and read back.
void ReadSourceArchive(Input bytes);
// One single-byte record copy: the rule modules' RecordView over any bytes; CEvtStruct, its
// accessors and its message rendering (on the sample machine) over a copy that
// CEvtStruct::IsWellFormedRecord admits, as an archive's copy is admitted.
void ReadEventRecord(Input bytes);
// The event-log service over a log file: OpenEventLogFile, then every kind of ReadEventLogA.
void ReadEventLogService(Input bytes);

// A machine's environment: lines "name=value" (plain) or "name%value" (expandable) set as the
// Session Manager's Environment key sets them, then the whole input expanded against them;
// no value and no expansion is longer than the system's bound.
void ReadEnvironment(Input bytes);
// Path resolution in a machine folder: a small folder of folders, files and symbolic links that
// the input describes, then Windows paths looked up in it; nothing resolved may lead out.
void ReadMachinePaths(Input bytes);

// Carving any bytes: CarveBytes, every record found checked (its places hold its signature, in
// order, inside the input) and converted to the single-byte EVENTLOGRECORD form.
void ReadCarvedBytes(Input bytes);

// Checks one single-byte EVENTLOGRECORD at the start of `available` bytes: its Length fits
// them, and its offsets, lengths and strings stay within that Length. Returns the Length.
std::uint32_t CheckEventLogRecord(const std::uint8_t* record, std::size_t available);

// Stops the process with a message: a promise of the reader was broken.
[[noreturn]] void Broken(const char* what);

}  // namespace evtkit::fuzz
