#pragma once
// CProgressCtrl: the progress control that a host hands to ReadLog. The library passes it
// through; a host derives from it to draw its own bar.
#include "support/export.h"

class EVTKIT_API CProgressCtrl {
 public:
  CProgressCtrl() = default;
  virtual ~CProgressCtrl();
  virtual void SetRange32(int lower, int upper) {
    lower_ = lower;
    upper_ = upper;
  }
  void SetRange(short lower, short upper) { SetRange32(lower, upper); }
  virtual int SetPos(int position) {
    int old = position_;
    position_ = position;
    return old;
  }
  int GetPos() const { return position_; }
  virtual int SetStep(int step) {
    int old = step_;
    step_ = step;
    return old;
  }
  virtual int StepIt() { return SetPos(position_ + step_); }
  int GetLower() const { return lower_; }
  int GetUpper() const { return upper_; }

 private:
  int lower_ = 0;
  int upper_ = 100;
  int position_ = 0;
  int step_ = 10;
};
