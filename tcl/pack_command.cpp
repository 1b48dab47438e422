// ztAnalysisPack name handle path: loads the analysis pack library at path
// for the event base registered under handle and makes its command name:
//
//   name info                         -> {resultName niceName isTable}
//   name perform start end ?-ids? contexts
//                                     -> what the pack's "perform" returned; contexts by
//                                        name, or by unique id with -ids
//   name values                       -> {time value ...} collected and not exported
//   name table                        -> the rows of a table pack's cells, each a list (row 0
//                                        first); the cells are then dropped
//   name clear                        -> drops the results not exported
//   name export                       -> resultsExport: 1, or 0 when it failed
//   name destroy
#include <tcl.h>

#include <cstring>
#include <string>
#include <vector>

#include "dazazi/tcl_package.h"
#include "dazazi/zt_analysis_pack.h"
#include "dazazi/zt_error.h"
#include "dazazi/zt_event_base.h"
#include "tcl/tcl_commands.h"
#include "tcl/tcl_glue.h"

namespace {

// Client data of one pack command, freed by packDeleted. The event base is not owned and may be
// destroyed first, so packProc looks handle up again before it uses eventBase.
struct PackCommand {
  std::string handle;
  ZTEventBase* eventBase;
  ZTAnalysisPack pack;
};

// The enumerators index kWords, so both must keep the same order. kSubs stays last: it sizes the
// table and is what lookup returns for an unknown word.
enum Sub { kInfo, kPerform, kValues, kTable, kClear, kExport, kDestroy, kSubs };
const char* const kWords[kSubs] = {"info", "perform", "values", "table", "clear", "export", "destroy"};

int usageOf(Tcl_Interp* interp, const char* command, const char* words) {
  return tclglue::usage(interp, std::string("usage: ") + command + " " + words);
}

// argc counts the command and subcommand: "p perform 0 10 {a b}" gives 5 with the list in argv[4],
// and -ids makes it 6 with the list in argv[5], so argv[argc - 1] is the list in both forms.
int perform(PackCommand& self, Tcl_Interp* interp, int argc, const char* argv[]) {
  const char* usage = "perform start end ?-ids? contexts";
  const bool ids = argc == 6 && std::strcmp(argv[4], "-ids") == 0;
  double start = 0, end = 0;
  if ((argc != 5 && !ids) || Tcl_GetDouble(nullptr, argv[2], &start) != TCL_OK ||
      Tcl_GetDouble(nullptr, argv[3], &end) != TCL_OK)
    return usageOf(interp, argv[0], usage);
  int count = 0;
  const char** words = nullptr;
  if (Tcl_SplitList(interp, argv[argc - 1], &count, &words) != TCL_OK) return TCL_ERROR;
  std::vector<ZTContext> contexts;
  std::string missing;
  for (int i = 0; i < count; ++i) {
    ZTContext context;
    int id = 0;
    // With -ids, a word that is not an integer is not tried as a name: context stays as
    // constructed and meets the same test as a failed lookup.
    if (ids && Tcl_GetInt(nullptr, words[i], &id) == TCL_OK)
      context = self.eventBase->contextFromUniqueId(id);
    else if (!ids)
      context = self.eventBase->ctxFromName(words[i]);
    if (!context) {
      missing = words[i];
      break;
    }
    contexts.push_back(context);
  }
  // Tcl_SplitList puts the pointers and the strings in one block, so one call frees both; missing
  // keeps its own copy of the word for the message.
  Tcl_Free(reinterpret_cast<char*>(words));
  if (!missing.empty()) return tclglue::error(interp, "no context " + missing);
  return tclglue::okf(interp, "%d", self.pack.perform(start, end, contexts));
}

// The cells of a table pack as a list of rows; the cells then go.
int table(PackCommand& self, Tcl_Interp* interp) {
  Tcl_Obj* rows = Tcl_NewListObj(0, nullptr);
  for (const std::vector<std::string>& row : self.pack.cells()) {
    Tcl_Obj* line = Tcl_NewListObj(0, nullptr);
    for (const std::string& cell : row)
      Tcl_ListObjAppendElement(nullptr, line, Tcl_NewStringObj(cell.data(), static_cast<int>(cell.size())));
    Tcl_ListObjAppendElement(nullptr, rows, line);
  }
  // Cleared only after the loop, when each cell has been copied into a Tcl object.
  self.pack.resultsClear();
  Tcl_SetObjResult(interp, rows);
  return TCL_OK;
}

int packProc(void* clientData, Tcl_Interp* interp, int argc, const char* argv[]) {
  PackCommand& self = *static_cast<PackCommand*>(clientData);
  if (argc < 2) return tclglue::needsArg(interp);
  const int sub = tclglue::lookup(argv[1], kWords);
  if (sub == kSubs) return tclglue::unknown(interp, argv[1]);
  // Handled before the event base check, so that the command can still be removed once its event
  // base is gone. Tcl_DeleteCommand runs packDeleted, which frees self, so nothing after it may
  // use self.
  if (sub == kDestroy) {
    Tcl_DeleteCommand(interp, argv[0]);
    return tclglue::ok(interp);
  }
  // Compares what the registry now gives for the handle with the stored pointer, which is not
  // dereferenced here; a different answer means that the event base this pack was made for is
  // gone.
  if (ZTEventBase::ptrFromHandle(self.handle) != self.eventBase)
    return tclglue::error(interp,
                          "the event base " + self.handle + " of pack " + argv[0] + " has been destroyed");
  if (sub != kPerform && argc != 2) return usageOf(interp, argv[0], kWords[sub]);
  // A zt_error is turned into a Tcl error here, because a C++ exception must not unwind into the C
  // code of Tcl that called packProc.
  try {
    switch (sub) {
      case kInfo: {
        Tcl_Obj* row[3] = {Tcl_NewStringObj(self.pack.resultCtxName().c_str(), -1),
                           Tcl_NewStringObj(self.pack.niceName().c_str(), -1),
                           Tcl_NewIntObj((self.pack.flags() & ZTAnalysisPack::kTableFlag) ? 1 : 0)};
        Tcl_SetObjResult(interp, Tcl_NewListObj(3, row));
        return TCL_OK;
      }
      case kPerform:
        return perform(self, interp, argc, argv);
      case kValues: {
        Tcl_Obj* list = Tcl_NewListObj(0, nullptr);
        // Times and values alternate in one flat list: events (0.5, 3) and (1.0, 7) give {0.5 3
        // 1.0 7}.
        for (const ZTEventBase::event_value& v : self.pack.values()) {
          Tcl_ListObjAppendElement(nullptr, list, Tcl_NewDoubleObj(v.time));
          Tcl_ListObjAppendElement(nullptr, list, Tcl_NewIntObj(v.value));
        }
        Tcl_SetObjResult(interp, list);
        return TCL_OK;
      }
      case kTable:
        return table(self, interp);
      case kClear:
        self.pack.resultsClear();
        return tclglue::ok(interp);
      case kExport:
        return tclglue::okf(interp, "%d", self.pack.resultsExport());
      default:
        return TCL_OK;
    }
  } catch (const zt_error& e) {
    return tclglue::error(interp, e);
  }
}

void packDeleted(void* clientData) { delete static_cast<PackCommand*>(clientData); }

}  // namespace

int ztAnalysisPack(void*, Tcl_Interp* interp, int argc, const char* argv[]) {
  if (argc != 4) return tclglue::usage(interp, "usage: ztAnalysisPack name handle path");
  ZTEventBase* eventBase = ZTEventBase::ptrFromHandle(argv[2]);
  if (!eventBase) return tclglue::error(interp, "invalid event base handle");
  PackCommand* self = new PackCommand{argv[2], eventBase, ZTAnalysisPack(eventBase)};
  if (!self->pack.analysisPackLoad(argv[3])) {
    delete self;
    return tclglue::error(interp, std::string("not an analysis pack: ") + argv[3]);
  }
  // Until this succeeds self belongs to this function, hence the delete on both failure paths.
  // Afterwards Tcl owns it and hands it to packDeleted when the command goes, be it by destroy, by
  // a new command of the same name or with the interpreter.
  if (!Tcl_CreateCommand(interp, argv[1], packProc, self, packDeleted)) {
    delete self;
    return tclglue::error(interp, std::string("Error creating command ") + argv[1]);
  }
  return tclglue::ok(interp, argv[1]);
}
