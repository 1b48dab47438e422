// An event base on a real Tcl interpreter, with either the shipped
// dictionary (ORRIN_BASE from the test environment) or a small dictionary
// script written by the test into a root of its own.
#ifndef DAZAZI_TESTS_EVENTDB_FIXTURE_H
#define DAZAZI_TESTS_EVENTDB_FIXTURE_H

#include <tcl.h>

#include <memory>
#include <string>

#include "dazazi/event_base.h"
#include "test_util.h"

namespace testutil {

// A root holding only the dictionary script.
class DictionaryRoot {
 public:
  explicit DictionaryRoot(const std::string& script) {
    std::string dir = root_.path() + "/host/resource/tcl/app-config/Zentrace";
    std::string cmd = "mkdir -p '" + dir + "'";
    if (std::system(cmd.c_str()) != 0) return;
    writeFile(dir + "/database.tcl", script);
  }
  const std::string& path() const { return root_.path(); }

 private:
  TempDir root_;
};

struct Interp {
  Interp() : interp(Tcl_CreateInterp()) {}
  ~Interp() { Tcl_DeleteInterp(interp); }
  Tcl_Interp* interp;
};

}  // namespace testutil

#endif
