// tclhost LOGFILE: loads the log, then asks the event base's own Tcl
// interpreter for the dictionary's name of event type 10 and the Tcl
// version; an error's text always reaches the standard error stream.
#include <dazazi/dazazi.h>
#include <tcl.h>

#include <cstdio>

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: tclhost LOGFILE\n");
    return 2;
  }
  try {
    ZTEventBase eb;
    if (eb.load(argv[1]) != 0) {
      std::fprintf(stderr, "tclhost: cannot load %s: %s\n", argv[1], eb.loadFailure().c_str());
      return 1;
    }
    Tcl_Interp* interp = eb.tclInterp();
    if (Tcl_Eval(interp, "list $ztEventInfo(10,name) [info tclversion]") != TCL_OK) {
      std::fprintf(stderr, "tclhost: %s\n", Tcl_GetStringResult(interp));
      return 1;
    }
    std::printf("%s\n", Tcl_GetStringResult(interp));
  } catch (const zt_error& e) {
    std::fprintf(stderr, "tclhost: %s\n", e.what() ? e.what() : "error");
    return 1;
  }
  return 0;
}
