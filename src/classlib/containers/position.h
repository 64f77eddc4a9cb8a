#pragma once
// An iteration position in a class-library container; null after the last element.
struct __POSITION {};
using POSITION = __POSITION*;
