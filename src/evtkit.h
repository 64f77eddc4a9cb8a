#pragma once
// The host interface of evtkit, all of it: the event log source and its records, translation
// results, and the class library and platform types they use. A host includes this one file.
#include "classlib/afx.h"
#include "machine/machine.h"
#include "records/book.h"
#include "records/buffer.h"
#include "records/evt_struct.h"
#include "results/evt_info.h"
#include "results/field.h"
#include "rules/trans.h"
#include "sources/evt_read_notify.h"
#include "sources/evt_src.h"
#include "sources/recovered_records.h"
