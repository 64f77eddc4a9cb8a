#pragma once
// Symbols that leave libevtkit. The library is built with hidden visibility: EVTKIT_API marks
// the classes and functions of the installed headers (the host interface and the rule-module
// contract), the only ones that libevtkit.so exports. The host program, the tests, the
// benchmarks and the tools link the library's code itself (the static library
// evtkit_internal), so internal declarations need no mark; EVTKIT_INTERNAL, which adds
// nothing, still names some that they reach.
#define EVTKIT_API __attribute__((visibility("default")))
#define EVTKIT_INTERNAL
