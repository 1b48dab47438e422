// _dazazi: the compiled part of the Python module dazazi (python/dazazi/
// __init__.py is the face users see, with the type hints and the pandas
// forms). An EventBase owns one loaded ZTEventBase. Columns are filled in
// C++ vectors and handed to numpy without a copy (each array owns its
// vector through a capsule): a million events are a few arrays, never a
// million Python objects. The same object runs a live collection from a
// target's socket and the installed analysis packs over what it holds.
#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>
#include <sqlite3.h>

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "dazazi/dazazi.h"

namespace py = pybind11;

namespace {

// One cell as a Python value (for the columns that are not all numbers).
py::object cellObject(sqlite3_stmt* stmt, int c) {
  switch (sqlite3_column_type(stmt, c)) {
    case SQLITE_INTEGER:
      return py::int_(sqlite3_column_int64(stmt, c));
    case SQLITE_FLOAT:
      return py::float_(sqlite3_column_double(stmt, c));
    case SQLITE_NULL:
      return py::none();
    case SQLITE_BLOB:
      return py::bytes(static_cast<const char*>(sqlite3_column_blob(stmt, c)),
                       static_cast<std::size_t>(sqlite3_column_bytes(stmt, c)));
    default:
      return py::str(reinterpret_cast<const char*>(sqlite3_column_text(stmt, c)),
                     static_cast<std::size_t>(sqlite3_column_bytes(stmt, c)));
  }
}

// A numpy array that takes over the vector's storage.
template <typename T>
py::array_t<T> column(std::vector<T>&& values) {
  auto* owned = new std::vector<T>(std::move(values));
  py::capsule free(owned, [](void* p) { delete static_cast<std::vector<T>*>(p); });
  return py::array_t<T>({owned->size()}, {sizeof(T)}, owned->data(), free);
}

py::array textColumn(const std::vector<std::string>& values) {
  py::array out(py::dtype("O"), {values.size()}, {});
  auto* slots = static_cast<PyObject**>(out.mutable_data());
  for (std::size_t i = 0; i < values.size(); ++i) {
    PyObject* s =
        PyUnicode_DecodeUTF8(values[i].data(), static_cast<Py_ssize_t>(values[i].size()), "replace");
    if (!s) throw py::error_already_set();
    Py_XDECREF(slots[i]);
    slots[i] = s;
  }
  return out;
}

struct Progress {
  py::object callback;
  std::optional<py::error_already_set> error;
};

int progressCall(void* data, int bytesRead, int fileSize) {
  auto* p = static_cast<Progress*>(data);
  try {
    py::object r = p->callback(bytesRead, fileSize);
    return r.is_none() || r.cast<bool>() ? 1 : 0;
  } catch (py::error_already_set& e) {
    p->error = std::move(e);
    return 0;
  }
}

// A table pack's column as numbers where its kind says so and every cell
// reads as one (an empty real cell is NaN), else as text.
py::array tableColumn(const std::vector<std::vector<std::string>>& cells, std::size_t c,
                      ZTAnalysisPack::CellKind kind) {
  std::vector<std::string> text;
  for (std::size_t r = 1; r < cells.size(); ++r) text.push_back(c < cells[r].size() ? cells[r][c] : "");
  if (kind == ZTAnalysisPack::kInteger) {
    std::vector<int64_t> v;
    for (const std::string& t : text) {
      char* end = nullptr;
      errno = 0;
      const long long n = std::strtoll(t.c_str(), &end, 10);
      if (t.empty() || *end != '\0' || errno != 0) return textColumn(text);
      v.push_back(n);
    }
    return column(std::move(v));
  }
  if (kind == ZTAnalysisPack::kReal) {
    std::vector<double> v;
    for (const std::string& t : text) {
      char* end = nullptr;
      const double d = t.empty() ? NAN : std::strtod(t.c_str(), &end);
      if (!t.empty() && *end != '\0') return textColumn(text);
      v.push_back(d);
    }
    return column(std::move(v));
  }
  return textColumn(text);
}

class EventBase {
 public:
  EventBase(const std::string& path, py::object progress) : path_(path) {
    eb_ = std::make_unique<ZTEventBase>();
    Progress p{progress, std::nullopt};
    int rc;
    try {
      rc = eb_->load(path.c_str(), progress.is_none() ? nullptr : progressCall, &p);
    } catch (const zt_error& e) {
      if (p.error) throw std::move(*p.error);
      throw std::runtime_error(path + ": " + (e.what() ? e.what() : "cannot be loaded"));
    }
    if (rc != 0) {
      const std::string& why = eb_->loadFailure();
      throw std::runtime_error(path + ": " + (why.empty() ? std::string("cannot be loaded") : why));
    }
    if (!eb_->loadReport().eventLog || eb_->numEvents() == 0)
      throw std::runtime_error(path + ": not an event log");
  }
  ~EventBase() {
    finish();
    if (db_) sqlite3_close(db_);
  }

  // A live collection on a connected socket, which stays the caller's.
  static std::unique_ptr<EventBase> live(int socket) {
    std::unique_ptr<EventBase> b(new EventBase);
    b->eb_->beginCollection(socket);
    b->socket_ = socket;
    b->path_ = b->eb_->logFileName();
    return b;
  }

  // Decodes what the socket has queued now (at most a megabyte of it, so
  // that a fast target cannot keep one call going): the number of events
  // added. Once the target has closed the connection and all is read, the
  // collection ends.
  int read() {
    if (socket_ < 0) return 0;
    const int before = eb_->numEvents();
    for (int piece = 0; piece < 256; ++piece) {
      const int r = eb_->readEventData(socket_);
      if (r < 0) {
        finish();
        break;
      }
      if (r == 0) break;
    }
    const int added = eb_->numEvents() - before;
    if (added > 0) forget();
    return added;
  }
  // Ends the live collection (nothing when none runs).
  void finish() {
    if (socket_ < 0) return;
    const int s = socket_;
    socket_ = -1;
    eb_->endCollection(s);
  }
  bool collecting() const { return socket_ >= 0; }

  const std::string& path() const { return path_; }
  int numEvents() const { return eb_->numEvents(); }
  double start() const { return eb_->startTime(); }
  double end() const { return eb_->endTime(); }

  py::dict contexts() const {
    std::vector<int64_t> id, taskId, events;
    std::vector<int32_t> priority;
    std::vector<double> first, last;
    std::vector<std::string> name, kind;
    for (ZTEBIter it = eb_->begin(); it != eb_->end(); ++it) {
      const ZTContext c = *it;
      id.push_back(c.uniqueId());
      name.push_back(c.name());
      kind.push_back(ztIsComputedContext(c) ? "computed"
                     : c.isInterrupt()      ? "interrupt"
                     : c.isIdle()           ? "idle"
                                            : "task");
      taskId.push_back(c.taskId());
      priority.push_back(c.priority());
      events.push_back(c.size());
      first.push_back(c.size() ? c[0].timeStamp() : NAN);
      last.push_back(c.size() ? c[c.size() - 1].timeStamp() : NAN);
    }
    py::dict d;
    d["id"] = column(std::move(id));
    d["name"] = textColumn(name);
    d["kind"] = textColumn(kind);
    d["taskId"] = column(std::move(taskId));
    d["priority"] = column(std::move(priority));
    d["events"] = column(std::move(events));
    d["first"] = column(std::move(first));
    d["last"] = column(std::move(last));
    return d;
  }

  // Runs the analysis pack library at path over [start, end] (None: the
  // event base's first and last time) and the contexts chosen, with the
  // named settings: a table pack's table as columns named by its first row,
  // a value pack's (time, value) pairs as the columns time and value.
  py::dict pack(const std::string& path, const py::object& context, const py::object& start,
                const py::object& end, const py::dict& parameters) {
    const std::vector<uint32_t> places = chosen(context);
    std::vector<ZTContext> contexts;
    for (uint32_t i : places) contexts.push_back(all_[i]);
    ZTAnalysisPack pack(eb_.get());
    if (!pack.analysisPackLoad(path))
      throw std::runtime_error(path + ": not an analysis pack that can be loaded");
    for (auto item : parameters)
      pack.parameterSet(py::str(item.first).cast<std::string>(), py::str(item.second).cast<std::string>());
    const double from = start.is_none() ? eb_->startTime() : start.cast<double>();
    const double to = end.is_none() ? eb_->endTime() : end.cast<double>();
    if (!pack.perform(from, to, contexts)) throw std::runtime_error(path + ": the pack failed");
    py::dict d;
    if (pack.flags() & ZTAnalysisPack::kTableFlag) {
      const std::vector<std::vector<std::string>> cells = pack.cells();
      if (cells.empty()) throw std::runtime_error(path + ": the pack gave no table");
      for (std::size_t c = 0; c < cells[0].size(); ++c)
        d[py::str(cells[0][c])] = tableColumn(cells, c, pack.columnKind(static_cast<int>(c)));
    } else {
      std::vector<double> time;
      std::vector<int64_t> value;
      for (const ZTEventBase::event_value& v : pack.values()) {
        time.push_back(v.time);
        value.push_back(v.value);
      }
      d["time"] = column(std::move(time));
      d["value"] = column(std::move(value));
    }
    pack.resultsClear();
    return d;
  }

  // A live collection adds events: the listed contexts and the SQL tables
  // are made again when next asked for.
  void forget() {
    all_.clear();
    extents_.clear();
    if (db_) sqlite3_close(db_);
    db_ = nullptr;
  }

  // Between reads of a live collection the event base does not change: its contexts, with their
  // first and last times, are listed once, in one array that a time range
  // scans without touching the context objects.
  struct Extent {
    double first, last;
  };
  void listContexts() const {
    if (!all_.empty() || eb_->size() == 0) return;
    for (ZTEBIter it = eb_->begin(); it != eb_->end(); ++it) {
      const ZTContext c = *it;
      all_.push_back(c);
      extents_.push_back(c.size() ? Extent{c.core()->timeStampAt(0), c.core()->timeStampAt(c.size() - 1)}
                                  : Extent{HUGE_VAL, -HUGE_VAL});
    }
  }

  // The places (in the event base's order) of the contexts that a selector
  // names: None (all), a unique id, a name, or a list of those.
  std::vector<uint32_t> chosen(const py::object& selector) const {
    listContexts();
    const std::vector<ZTContext>& all = all_;
    std::vector<uint32_t> out;
    if (selector.is_none()) {
      for (uint32_t i = 0; i < all.size(); ++i) out.push_back(i);
      return out;
    }
    std::vector<py::object> words;
    if (py::isinstance<py::str>(selector) || py::isinstance<py::int_>(selector))
      words.push_back(selector);
    else
      for (py::handle h : selector) words.push_back(py::reinterpret_borrow<py::object>(h));
    std::set<const CContext*> wanted;
    for (const py::object& w : words) {
      bool found = false;
      for (const ZTContext& c : all) {
        const bool match = py::isinstance<py::int_>(w) ? c.uniqueId() == w.cast<long long>()
                                                       : w.cast<std::string>() == c.name();
        if (match) {
          wanted.insert(c.core());
          found = true;
        }
      }
      if (!found) throw py::key_error("no context " + py::repr(w).cast<std::string>());
    }
    for (uint32_t i = 0; i < all.size(); ++i)
      if (wanted.count(all[i].core())) out.push_back(i);
    return out;
  }

  py::dict events(const py::object& context, const py::object& types, const py::object& start,
                  const py::object& end) const {
    const std::vector<uint32_t> contexts = chosen(context);
    std::vector<char> typeWanted;
    if (!types.is_none()) {
      typeWanted.assign(65536, 0);
      std::vector<py::object> list;
      if (py::isinstance<py::int_>(types))
        list.push_back(types);
      else
        for (py::handle h : types) list.push_back(py::reinterpret_borrow<py::object>(h));
      for (const py::object& t : list) {
        const long long n = t.cast<long long>();
        if (n >= 0 && n <= 65535) typeWanted[static_cast<std::size_t>(n)] = 1;
      }
    }
    const double from = start.is_none() ? -HUGE_VAL : start.cast<double>();
    const double to = end.is_none() ? HUGE_VAL : end.cast<double>();

    std::vector<int32_t> ctx;
    std::vector<uint32_t> position;
    std::vector<double> time;
    std::vector<uint16_t> type;
    std::vector<uint8_t> state, count;
    std::vector<uint32_t> params[ZTEvent::kMaxParams];
    auto take = [&](const ZTContext& c, unsigned i, const ZTEvent& e) {
      if (!typeWanted.empty() && !typeWanted[e.type()]) return;
      ctx.push_back(c.uniqueId());
      position.push_back(i);
      time.push_back(e.timeStamp());
      type.push_back(e.type());
      state.push_back(static_cast<uint8_t>(e.state()));
      count.push_back(static_cast<uint8_t>(e.numParams()));
      for (unsigned k = 0; k < ZTEvent::kMaxParams; ++k)
        params[k].push_back(static_cast<int>(k) < e.numParams() ? e.params()[k] : 0);
    };
    if (contexts.size() == 1) {
      // One context: its span, without a merge.
      const ZTContext& c = all_[contexts[0]];
      unsigned first = 0, last = c.size();
      if (from != -HUGE_VAL) first = c.findEventByTime(std::nextafter(from, -HUGE_VAL)).index();
      if (to != HUGE_VAL) last = c.findEventByTime(to).index();
      const std::size_t n = last > first ? last - first : 0;
      ctx.reserve(n);
      position.reserve(n);
      time.reserve(n);
      type.reserve(n);
      state.reserve(n);
      count.reserve(n);
      for (auto& v : params) v.reserve(n);
      for (unsigned i = first; i < last; ++i) take(c, i, c[i]);
    } else if (!contexts.empty()) {
      // Only the contexts with events in the range (their first and last
      // times are in memory), merged by (time, place in the event base,
      // position) as ZTEventMerge does, in a heap of just those.
      struct Head {
        double time;
        uint32_t order;
        unsigned index, end;
        ZTContext context;
      };
      auto later = [](const Head& a, const Head& b) {
        if (a.time != b.time) return a.time > b.time;
        if (a.order != b.order) return a.order > b.order;
        return a.index > b.index;
      };
      std::vector<Head> heap;
      for (uint32_t i : contexts) {
        if (extents_[i].last < from || extents_[i].first > to) continue;
        const ZTContext& c = all_[i];
        const CContext* core = c.core();
        const unsigned first = from == -HUGE_VAL ? 0 : core->countEventsBefore(from);
        const unsigned end = to == HUGE_VAL ? c.size() : core->findEventByTime(to);
        if (first < end) heap.push_back({core->timeStampAt(first), i, first, end, c});
      }
      std::make_heap(heap.begin(), heap.end(), later);
      while (!heap.empty()) {
        std::pop_heap(heap.begin(), heap.end(), later);
        Head& h = heap.back();
        take(h.context, h.index, h.context[h.index]);
        if (++h.index < h.end) {
          h.time = h.context.core()->timeStampAt(h.index);
          std::push_heap(heap.begin(), heap.end(), later);
        } else {
          heap.pop_back();
        }
      }
    }
    py::dict d;
    d["context"] = column(std::move(ctx));
    d["position"] = column(std::move(position));
    d["time"] = column(std::move(time));
    d["type"] = column(std::move(type));
    d["state"] = column(std::move(state));
    d["nparams"] = column(std::move(count));
    for (unsigned k = 0; k < ZTEvent::kMaxParams; ++k)
      d[("p" + std::to_string(k)).c_str()] = column(std::move(params[k]));
    return d;
  }

  // A query over this event base (log 1) and whatever logs it opens: a dict
  // of column arrays (numbers as int64 or float64 where a column holds only
  // those, else objects).
  py::dict sql(const std::string& query, const py::tuple& params) {
    if (!db_) {
      if (sqlite3_open_v2(":memory:", &db_, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr) != SQLITE_OK)
        throw std::runtime_error("cannot open an SQLite database in memory");
      std::string why;
      if (ztSqliteRegister(db_, &why) != SQLITE_OK || ztSqliteAddEventBase(db_, *eb_, "", &why) < 0)
        throw std::runtime_error(why);
    }
    sqlite3_stmt* stmt = nullptr;
    const char* tail = nullptr;
    if (sqlite3_prepare_v2(db_, query.c_str(), -1, &stmt, &tail) != SQLITE_OK)
      throw std::runtime_error(sqlite3_errmsg(db_));
    std::unique_ptr<sqlite3_stmt, int (*)(sqlite3_stmt*)> guard(stmt, sqlite3_finalize);
    if (!stmt) return py::dict();
    if (static_cast<int>(params.size()) != sqlite3_bind_parameter_count(stmt))
      throw py::value_error("the query has " + std::to_string(sqlite3_bind_parameter_count(stmt)) +
                            " parameters, " + std::to_string(params.size()) + " given");
    for (std::size_t i = 0; i < params.size(); ++i) {
      const int k = static_cast<int>(i) + 1;
      py::handle v = params[i];
      if (v.is_none())
        sqlite3_bind_null(stmt, k);
      else if (py::isinstance<py::bool_>(v) || py::isinstance<py::int_>(v))
        sqlite3_bind_int64(stmt, k, v.cast<long long>());
      else if (py::isinstance<py::float_>(v))
        sqlite3_bind_double(stmt, k, v.cast<double>());
      else
        sqlite3_bind_text(stmt, k, py::str(v).cast<std::string>().c_str(), -1, SQLITE_TRANSIENT);
    }
    const int n = sqlite3_column_count(stmt);
    struct Col {
      std::vector<sqlite3_int64> ints;
      std::vector<double> reals;
      std::vector<py::object> objects;
      int kind = SQLITE_INTEGER;  // INTEGER, FLOAT or (mixed) NULL
    };
    std::vector<Col> cols(static_cast<std::size_t>(n));
    std::size_t rows = 0;
    int rc;
    while ((rc = sqlite3_step(stmt)) == SQLITE_ROW) {
      for (int c = 0; c < n; ++c) {
        Col& col = cols[static_cast<std::size_t>(c)];
        const int t = sqlite3_column_type(stmt, c);
        if (col.kind == SQLITE_INTEGER && t == SQLITE_INTEGER) {
          col.ints.push_back(sqlite3_column_int64(stmt, c));
        } else if ((col.kind == SQLITE_INTEGER || col.kind == SQLITE_FLOAT) &&
                   (t == SQLITE_FLOAT || t == SQLITE_INTEGER)) {
          if (col.kind == SQLITE_INTEGER) {
            for (sqlite3_int64 x : col.ints) col.reals.push_back(static_cast<double>(x));
            col.ints.clear();
            col.kind = SQLITE_FLOAT;
          }
          col.reals.push_back(sqlite3_column_double(stmt, c));
        } else if (col.kind != SQLITE_NULL) {
          // Not all numbers: the column becomes one of objects.
          for (sqlite3_int64 x : col.ints) col.objects.push_back(py::int_(x));
          for (double x : col.reals) col.objects.push_back(py::float_(x));
          col.ints.clear();
          col.reals.clear();
          col.kind = SQLITE_NULL;
        }
        if (col.kind == SQLITE_NULL) col.objects.push_back(cellObject(stmt, c));
      }
      ++rows;
    }
    if (rc != SQLITE_DONE) throw std::runtime_error(sqlite3_errmsg(db_));
    py::dict d;
    for (int c = 0; c < n; ++c) {
      Col& col = cols[static_cast<std::size_t>(c)];
      py::object array;
      if (col.kind == SQLITE_INTEGER) {
        std::vector<int64_t> v(col.ints.begin(), col.ints.end());
        array = column(std::move(v));
      } else if (col.kind == SQLITE_FLOAT) {
        array = column(std::move(col.reals));
      } else {
        py::array out(py::dtype("O"), {rows}, {});
        auto* slots = static_cast<PyObject**>(out.mutable_data());
        for (std::size_t i = 0; i < rows; ++i) {
          Py_XDECREF(slots[i]);
          slots[i] = col.objects[i].release().ptr();
        }
        array = out;
      }
      d[sqlite3_column_name(stmt, c)] = array;
    }
    return d;
  }

 private:
  EventBase() : eb_(std::make_unique<ZTEventBase>()) {}

  std::string path_;
  std::unique_ptr<ZTEventBase> eb_;
  int socket_ = -1;
  sqlite3* db_ = nullptr;
  mutable std::vector<ZTContext> all_;
  mutable std::vector<Extent> extents_;
};

}  // namespace

PYBIND11_MODULE(_dazazi, m) {
  m.doc() = "The compiled part of dazazi: see the package dazazi.";
  py::register_exception_translator([](std::exception_ptr p) {
    try {
      if (p) std::rethrow_exception(p);
    } catch (const zt_error& e) {
      PyErr_SetString(PyExc_RuntimeError, e.what() ? e.what() : "failure in the library");
    }
  });
  py::class_<EventBase>(m, "EventBase")
      .def(py::init<const std::string&, py::object>(), py::arg("path"), py::arg("progress") = py::none())
      .def_property_readonly("path", &EventBase::path)
      .def_property_readonly("num_events", &EventBase::numEvents)
      .def_property_readonly("start", &EventBase::start)
      .def_property_readonly("end", &EventBase::end)
      .def("contexts", &EventBase::contexts)
      .def("events", &EventBase::events, py::arg("context") = py::none(), py::arg("types") = py::none(),
           py::arg("start") = py::none(), py::arg("end") = py::none())
      .def("sql", &EventBase::sql, py::arg("query"), py::arg("params") = py::tuple())
      .def_static("live", &EventBase::live, py::arg("socket"))
      .def("read", &EventBase::read)
      .def("finish", &EventBase::finish)
      .def_property_readonly("collecting", &EventBase::collecting)
      .def("pack", &EventBase::pack, py::arg("path"), py::arg("context") = py::none(),
           py::arg("start") = py::none(), py::arg("end") = py::none(), py::arg("parameters") = py::dict());
}
