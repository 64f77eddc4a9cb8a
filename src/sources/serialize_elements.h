#pragma once
// SerializeElements for arrays of sources (CArray<CEvtSrc, ...>): for each element in order,
// the class reference of CEvtSrc (a class record the first time), then the element's body.
// The array writes its element count itself.
#include "sources/evt_src.h"

class CArchive;

void SerializeElements(CArchive& archive, CEvtSrc* sources, int count);
