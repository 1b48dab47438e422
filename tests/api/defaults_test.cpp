// What an event base does for a host that set nothing up: the interpreter
// it makes for itself gets ORRIN_BASE (the root of the installation that
// holds the loaded libdazazi.so) and the package's default ztExportExcel; a
// host's own interpreter is left alone and told what is missing. Each case
// runs in a child process, whose environment it may change.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <tcl.h>
#include <unistd.h>

#include <cstdlib>
#include <functional>
#include <string>

#include "dazazi/zt_error.h"
#include "dazazi/zt_event_base.h"
#include "test_util.h"

namespace {

// Runs body in a child process without ORRIN_BASE; its exit status (0 when
// every check held, the number of the failed check otherwise).
int inChild(const std::function<int()>& body) {
  const pid_t pid = fork();
  if (pid == 0) {
    unsetenv("ORRIN_BASE");
    int result = 99;
    try {
      result = body();
    } catch (...) {
    }
    _exit(result);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : 100;
}

TEST(Defaults, OwnInterpreterFindsTheInstallationRoot) {
  const std::string stage = testutil::stageDir();
  ASSERT_FALSE(stage.empty());
  testutil::TempDir dir;
  const std::string log = dir.file("d.log");
  ASSERT_TRUE(testutil::ztsimLog(log, "--events 2000 --seed 2"));
  EXPECT_EQ(inChild([&] {
              ZTEventBase eb;  // would throw without the dictionary
              const char* base = std::getenv("ORRIN_BASE");
              if (!base) return 1;
              char real[4096], want[4096];
              if (!realpath(base, real) || !realpath(stage.c_str(), want)) return 2;
              if (std::string(real) != want) return 3;
              if (eb.load(log.c_str()) != 0 || eb.size() == 0) return 4;
              // The default ztExportExcel is there, and a host may replace it.
              if (Tcl_Eval(eb.tclInterp(), "info procs ztExportExcel") != TCL_OK) return 5;
              if (std::string(Tcl_GetStringResult(eb.tclInterp())) != "ztExportExcel") return 6;
              return 0;
            }),
            0);
}

TEST(Defaults, HostInterpreterIsLeftAloneAndTheMessageSaysWhy) {
  EXPECT_EQ(inChild([] {
              Tcl_Interp* interp = Tcl_CreateInterp();
              std::string error = testutil::errorOf([&] { ZTEventBase eb(interp); });
              if (std::getenv("ORRIN_BASE")) return 1;
              if (error.find("ORRIN_BASE is not set: set it to the installation root") == std::string::npos)
                return 2;
              if (error.rfind("can't read \"env(ORRIN_BASE)\"", 0) != 0) return 3;  // Tcl's own text first
              return 0;
            }),
            0);
}

}  // namespace
