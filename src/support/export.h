#pragma once
// Symbols that leave libevtkit. The library is built with hidden visibility: EVTKIT_API marks
// the exported classes and functions of the host interface, the platform layers and the
// rule-module contract; EVTKIT_INTERNAL marks internal classes that the test suite reaches.
#define EVTKIT_API __attribute__((visibility("default")))
#define EVTKIT_INTERNAL __attribute__((visibility("default")))
