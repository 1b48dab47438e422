// The glue every Tcl command procedure of the package uses: subcommand
// lookup in a table of words, results, and errors. Results and error texts
// are copied into the interpreter, so the caller's buffers may go at once.
//
// Every error also sets the interpreter's errorCode, so that scripts can
// tell the package's errors apart:
//   {DAZAZI USAGE}              wrong words for a command or subcommand
//   {DAZAZI UNKNOWN word}       no such subcommand
//   {DAZAZI code index}         a zt_error (code 2 files and loading, 3 an
//                               index or event, 5 set-up), with its index
//   {DAZAZI ERROR}              any other failure of the package
#ifndef DAZAZI_TCL_GLUE_H
#define DAZAZI_TCL_GLUE_H

#include <string>

struct Tcl_Interp;
class zt_error;

namespace tclglue {

// The position of word in words[0 .. count), or count when it is none of
// them. The table's order is the matching order.
int lookup(const char* word, const char* const* words, int count);
template <int N>
int lookup(const char* word, const char* const (&words)[N]) {
  return lookup(word, words, N);
}

// An empty result: TCL_OK.
int ok(Tcl_Interp* interp);
// The result text (copied): TCL_OK.
int ok(Tcl_Interp* interp, const std::string& text);
int ok(Tcl_Interp* interp, const char* text);
// The result formatted like printf: TCL_OK.
int okf(Tcl_Interp* interp, const char* format, ...) __attribute__((format(printf, 2, 3)));

// A time word: a number as "%lf" reads it, with nothing but blanks after
// it. False for a word that does not begin with a number or that goes on
// with other characters ("2.5abc").
bool readTime(const char* word, double* time);
// A time as "%lf" writes it (six decimals), or with as many more decimals
// as it takes to read back the same value (a log of 1 GHz ticks keeps its
// nanoseconds).
std::string timeText(double time);

// A usage error: "usage: ..." as given, errorCode {DAZAZI USAGE}: TCL_ERROR.
int usage(Tcl_Interp* interp, const std::string& text);
// "usage: requires at least one arg", shared by every object command.
int needsArg(Tcl_Interp* interp);
// "unknown command <word>", errorCode {DAZAZI UNKNOWN word}: TCL_ERROR.
int unknown(Tcl_Interp* interp, const char* word);
// Any other failure, errorCode {DAZAZI ERROR}: TCL_ERROR.
int error(Tcl_Interp* interp, const std::string& text);
int errorf(Tcl_Interp* interp, const char* format, ...) __attribute__((format(printf, 2, 3)));
// A zt_error: prefix and its message (without a prefix, "error" when it
// has none), errorCode
// {DAZAZI code index}: TCL_ERROR.
int error(Tcl_Interp* interp, const zt_error& e, const char* prefix = "");

}  // namespace tclglue

#endif
