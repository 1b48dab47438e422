/*
 * Turns C++ strings, printf formats and zt_error objects into interpreter results, and converts
 * time words in both directions. The result functions return the Tcl status themselves, so a
 * command procedure can end with one call. Formatted text is built in full by vformat before
 * setResult hands it to Tcl, and the failure functions add an errorCode list beside the message.
 */
#include "tcl/tcl_glue.h"

#include <tcl.h>

#include <cctype>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "dazazi/zt_error.h"

namespace tclglue {

namespace {

// The first pass only measures, and it uses up args, so the second pass needs the copy. For "%d"
// with 42, n is 2 and the buffer size passed is 3, leaving room for the closing zero. An empty or
// failed format gives an empty string.
std::string vformat(const char* format, va_list args) {
  va_list again;
  va_copy(again, args);
  const int n = std::vsnprintf(nullptr, 0, format, args);
  std::string text(n > 0 ? static_cast<std::size_t>(n) : 0, '\0');
  if (n > 0) std::vsnprintf(&text[0], text.size() + 1, format, again);
  va_end(again);
  return text;
}

void setResult(Tcl_Interp* interp, const std::string& text) {
  Tcl_SetObjResult(interp, Tcl_NewStringObj(text.data(), static_cast<int>(text.size())));
}

}  // namespace

int lookup(const char* word, const char* const* words, int count) {
  int which = 0;
  while (which < count && std::strcmp(word, words[which]) != 0) ++which;
  return which;
}

int ok(Tcl_Interp* interp) {
  Tcl_ResetResult(interp);
  return TCL_OK;
}

int ok(Tcl_Interp* interp, const std::string& text) {
  setResult(interp, text);
  return TCL_OK;
}

int ok(Tcl_Interp* interp, const char* text) {
  Tcl_SetObjResult(interp, Tcl_NewStringObj(text ? text : "", -1));
  return TCL_OK;
}

int okf(Tcl_Interp* interp, const char* format, ...) {
  va_list args;
  va_start(args, format);
  setResult(interp, vformat(format, args));
  va_end(args);
  return TCL_OK;
}

// %n stores how many characters were read and is not counted in sscanf's return value. For "1.5 x"
// used is 3, the blank passes and the x makes it false; *time has been set to 1.5 even so.
bool readTime(const char* word, double* time) {
  int used = 0;
  if (std::sscanf(word, "%lf%n", time, &used) != 1) return false;
  for (const char* p = word + used; *p; ++p)
    if (!std::isspace(static_cast<unsigned char>(*p))) return false;
  return true;
}

// 0.5 reads back from "0.500000" and skips the loop; 0.1234567 first gives "0.123457", which
// differs, and then matches at 7 decimals. The buffer holds the largest double, 309 digits before
// the point, with 17 decimals.
std::string timeText(double time) {
  char text[400];
  std::snprintf(text, sizeof text, "%lf", time);
  for (int decimals = 7; decimals <= 17 && std::strtod(text, nullptr) != time; ++decimals)
    std::snprintf(text, sizeof text, "%.*f", decimals, time);
  return text;
}

int usage(Tcl_Interp* interp, const std::string& text) {
  setResult(interp, text);
  Tcl_SetErrorCode(interp, "DAZAZI", "USAGE", nullptr);
  return TCL_ERROR;
}

int needsArg(Tcl_Interp* interp) { return usage(interp, "usage: requires at least one arg"); }

int unknown(Tcl_Interp* interp, const char* word) {
  setResult(interp, std::string("unknown command ") + word);
  Tcl_SetErrorCode(interp, "DAZAZI", "UNKNOWN", word, nullptr);
  return TCL_ERROR;
}

int error(Tcl_Interp* interp, const std::string& text) {
  setResult(interp, text);
  Tcl_SetErrorCode(interp, "DAZAZI", "ERROR", nullptr);
  return TCL_ERROR;
}

int errorf(Tcl_Interp* interp, const char* format, ...) {
  va_list args;
  va_start(args, format);
  const std::string text = vformat(format, args);
  va_end(args);
  return error(interp, text);
}

int error(Tcl_Interp* interp, const zt_error& e, const char* prefix) {
  // A message-less error reads "error" alone, and nothing after a prefix.
  const char* message = e.what() ? e.what() : prefix && *prefix ? "" : "error";
  setResult(interp, std::string(prefix ? prefix : "") + message);
  char code[16], index[16];
  std::snprintf(code, sizeof code, "%d", e.errorCode());
  std::snprintf(index, sizeof index, "%u", e.index());
  Tcl_SetErrorCode(interp, "DAZAZI", code, index, nullptr);
  return TCL_ERROR;
}

}  // namespace tclglue
