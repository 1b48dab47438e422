// One fixture for tests that build small event bases by hand: a real
// ZTEventBase on a real Tcl interpreter (which sources the staged
// dictionary), filled through its core as a parser plug-in fills it.
#ifndef DAZAZI_TESTS_EVENT_BASE_FIXTURE_H
#define DAZAZI_TESTS_EVENT_BASE_FIXTURE_H

#include <gtest/gtest.h>
#include <tcl.h>

#include <initializer_list>
#include <memory>
#include <string>

#include "dazazi/context.h"
#include "dazazi/event.h"
#include "dazazi/event_base.h"
#include "dazazi/zt_event_base.h"

namespace testutil {

class EventBaseTest : public ::testing::Test {
 protected:
  void SetUp() override {
    interp_ = Tcl_CreateInterp();
    eb_ = std::make_unique<ZTEventBase>(interp_);
  }
  void TearDown() override {
    eb_.reset();
    Tcl_DeleteInterp(interp_);
  }

  // Contexts are kept sorted by priority, then creation order: the order of
  // the calls is the context order when priorities do not fall. Task ids
  // count from 1 unless one is given.
  CContext* context(const std::string& name, int priority = 10, unsigned taskId = 0) {
    return eb_->core()->contextAdd(name, taskId ? taskId : nextTaskId_++, priority, 0);
  }

  // Appends an event at time t (state 0), widens the interval and caches its
  // type's dictionary entry, as a collection does for every event it stores.
  void event(CContext* c, double t, int type = 13, std::initializer_list<uint32_t> params = {}) {
    CEvent e(static_cast<uint16_t>(type), t, 0);
    e.numParams = 0;
    for (uint32_t p : params) e.params[e.numParams++] = p;
    e.state = 0;
    eb_->core()->eventDictLookup(static_cast<uint16_t>(type), nullptr);
    eb_->core()->intervalSet(t, t);
    eb_->core()->eventAdd(c, e);
  }

  // The time comes before the type: a time in the type's place does not build.
  void event(CContext*, double, double, std::initializer_list<uint32_t> = {}) = delete;

  // Events of type 13 (taskDelay, no object) at the given times.
  void events(CContext* c, std::initializer_list<double> times) {
    for (double t : times) event(c, t, 13, {1});
  }

  // A switch stored in `in` to the context `to` (parameter 0: its unique id).
  void ctxSwitch(CContext* in, double t, const CContext* to) {
    event(in, t, 10, {static_cast<uint32_t>(to->uniqueId()), to->taskId()});
  }

  // Evaluates a script at global level: its result; code() tells its code.
  std::string eval(const std::string& script) {
    code_ = Tcl_EvalEx(interp_, script.c_str(), -1, TCL_EVAL_GLOBAL);
    return Tcl_GetStringResult(interp_);
  }
  int code() const { return code_; }
  // The result, or "error: " and the message.
  std::string tclGet(const char* script) {
    if (Tcl_Eval(interp_, script) != TCL_OK) return "error: " + std::string(Tcl_GetStringResult(interp_));
    return Tcl_GetStringResult(interp_);
  }
  std::string handle() const { return ZTEventBase::handleFromPtr(eb_.get()); }

  Tcl_Interp* interp_ = nullptr;
  std::unique_ptr<ZTEventBase> eb_;
  unsigned nextTaskId_ = 1;
  int code_ = TCL_OK;
};

}  // namespace testutil

#endif
