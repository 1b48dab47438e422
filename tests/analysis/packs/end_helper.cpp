// A shared library that defines "end" (and a mark the pack calls, so that it
// really depends on this library).
extern "C" __attribute__((visibility("default"))) void end(void) {}
extern "C" __attribute__((visibility("default"))) int endHelperMark(void) { return 1; }
