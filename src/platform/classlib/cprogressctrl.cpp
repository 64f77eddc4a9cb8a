#include "platform/classlib/cprogressctrl.h"

CProgressCtrl::~CProgressCtrl() = default;
