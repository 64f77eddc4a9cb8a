/*
 * Defines the virtual destructor out of line, giving the vtable one home.
 */
#include "classlib/cprogressctrl.h"

CProgressCtrl::~CProgressCtrl() = default;
