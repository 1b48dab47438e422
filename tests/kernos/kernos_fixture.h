// Shared set-up of the kernos tests: a real event base on a real Tcl
// interpreter (which sources the staged dictionary), and the staged plug-in
// kernos.so loaded with dlopen, exactly as the collector loads it.
#ifndef KERNOS_TEST_FIXTURE_H
#define KERNOS_TEST_FIXTURE_H

#include <dlfcn.h>
#include <gtest/gtest.h>
#include <tcl.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <initializer_list>
#include <memory>
#include <string>
#include <vector>

#include "dazazi/context.h"
#include "dazazi/event.h"
#include "dazazi/event_base.h"
#include "dazazi/event_format.h"
#include "dazazi/parser.h"
#include "test_util.h"

namespace kernostest {

using testutil::stageDir;

inline std::string pluginPath() { return stageDir() + "/lib/kernos.so"; }

// ztParserInit of the staged plug-in; null (with a test failure) if it
// cannot be loaded. The library stays loaded, as the collector leaves it.
inline ztParserInitProc* parserInit() {
  static ztParserInitProc* init = [] {
    void* lib = dlopen(pluginPath().c_str(), RTLD_NOW);
    if (!lib) {
      ADD_FAILURE() << "dlopen " << pluginPath() << ": " << dlerror();
      return static_cast<ztParserInitProc*>(nullptr);
    }
    return reinterpret_cast<ztParserInitProc*>(dlsym(lib, "ztParserInit"));
  }();
  return init;
}

struct TclInterpDeleter {
  void operator()(Tcl_Interp* interp) const { Tcl_DeleteInterp(interp); }
};

// An event base and one parser of the plug-in on it, started as the
// collector starts one (ztParserInit, collectionBegin, kernelInfo).
class KernosTest : public ::testing::Test {
 protected:
  void SetUp() override {
    interp_.reset(Tcl_CreateInterp());
    eb_ = std::make_unique<CEventBase>(nullptr, interp_.get());
    ASSERT_NE(parserInit(), nullptr);
    startParser(nullptr);
  }

  void TearDown() override {
    parser_ = smart_ptr<CParser>();
    eb_.reset();
    interp_.reset();
  }

  // A new parser (a new collection) on the same event base.
  void startParser(FILE* dump) {
    parser_ = smart_ptr<CParser>(parserInit()(eb_.get(), dump));
    ASSERT_TRUE(parser_);
    parser_->collectionBegin();
    eb_->kernelInfoSet(parser_->kernelInfo());
  }

  // One record as the collector hands it on: the timestamp flag comes from
  // the dictionary, so a record of a type without timestamp ignores ticks.
  void rec(uint16_t type, uint32_t ticks, std::initializer_list<uint32_t> args = {}) {
    std::vector<uint32_t> a(args);
    const EventFormat* format = eb_->eventFormat(type);
    int ts = format ? format->timestamp : 1;
    parser_->eventParse(type, ts, ts ? ticks : 0, static_cast<int>(a.size()), a.data());
  }

  uint32_t str(const std::string& s) {
    return eb_->eventDataStore(s.data(), static_cast<unsigned>(s.size()));
  }

  void logBegin(uint32_t ticks = 0, uint32_t ticksPerSec = 1000000, uint32_t cpuId = 0,
                uint32_t thinMode = 0) {
    rec(4, ticks, {1, ticksPerSec, cpuId, thinMode});
  }
  void taskInfo(uint32_t tid, uint32_t priority, const std::string& name) {
    rec(5, 0, {tid, priority, static_cast<uint32_t>(name.size()), str(name)});
  }
  void taskCreate(uint32_t ticks, uint32_t tid, uint32_t priority, const std::string& name) {
    rec(6, ticks, {tid, priority, static_cast<uint32_t>(name.size()), str(name)});
  }
  void sw(uint32_t ticks, uint32_t tid) { rec(10, ticks, {tid}); }

  // The context of that name made last (a recreated task id has two).
  const CContext* ctx(const std::string& name) const {
    const CContext* found = nullptr;
    for (const CContext& c : *eb_)
      if (c.name() == name && (!found || c.sequence() > found->sequence())) found = &c;
    return found;
  }
  int count(const std::string& name) const {
    int n = 0;
    for (const CContext& c : *eb_) n += c.name() == name;
    return n;
  }

  std::vector<CEvent> events(const CContext* c) const {
    std::vector<CEvent> out;
    if (!c) return out;
    for (uint32_t i = 0; i < c->size(); ++i) {
      CEvent e;
      c->eventGet(i, &e);
      out.push_back(e);
    }
    return out;
  }
  std::vector<CEvent> events(const std::string& name) const { return events(ctx(name)); }
  CEvent last(const std::string& name) const {
    std::vector<CEvent> all = events(name);
    return all.empty() ? CEvent(-1.0) : all.back();
  }

  // "type:state" of each event of a context, in order.
  std::string shape(const std::string& name) const {
    std::string out;
    for (const CEvent& e : events(name)) {
      if (!out.empty()) out += ' ';
      out += std::to_string(e.type) + ":" + std::to_string(e.state);
    }
    return out;
  }

  static uint32_t uid(const CContext* c) { return static_cast<uint32_t>(c->uniqueId()); }

  std::unique_ptr<Tcl_Interp, TclInterpDeleter> interp_;
  std::unique_ptr<CEventBase> eb_;
  smart_ptr<CParser> parser_;
};

}  // namespace kernostest

#endif
