"""Event logs of real-time targets, for Python.

dazazi loads an event log into the library's paged event base (a log may be
far larger than memory) and hands its contents to Python as columns: dicts
of numpy arrays, or pandas DataFrames when pandas is installed. A million
events are a handful of arrays, never a million Python objects.

    >>> import dazazi
    >>> eb = dazazi.load("target.log", progress=lambda done, size: print(done, size))
    >>> ctx = eb.contexts()                    # id, name, kind, taskId, priority, events, first, last
    >>> ev = eb.events(context="tSem2", types=[21, 22], start=0.01, end=0.02)
    >>> ev["time"], ev["type"], ev["p0"]
    >>> eb.sql("SELECT name, count(*) AS n FROM events GROUP BY name ORDER BY n DESC")
    >>> eb.events_frame(context="tSem2")       # the same as a pandas DataFrame
    >>> eb.pack("taskstats")                   # an installed analysis pack's table
    >>> live = dazazi.collect("127.0.0.1", 6000)  # a live collection from a target
    >>> while live.collecting:
    ...     live.read(timeout=1.0)             # the events added
    >>> live.stop()

eb.sql() runs SQL over the tables logs, contexts, events, runs and states
(docs/sql.md); parameters are bound, never spliced into the query. The same
tables are open to Python's own sqlite3 through the extension
ROOT/lib/dazazi/libdazazi_sqlite.so (see extension_path()).

The package lives under ROOT/lib/python3 of an installation root: put that
directory on PYTHONPATH. The root's dictionary is found from there, so
ORRIN_BASE need not be set.
"""

from __future__ import annotations

import os as _os
import select as _select
import socket as _socket
from typing import Any, Callable, Dict, Iterable, List, Mapping, Optional, Sequence, Union

import numpy as _np

_here = _os.path.dirname(_os.path.abspath(__file__))
_root = _os.path.normpath(_os.path.join(_here, "..", "..", ".."))
if "ORRIN_BASE" not in _os.environ and _os.path.exists(
        _os.path.join(_root, "host", "resource", "tcl", "app-config", "Zentrace", "database.tcl")):
    _os.environ["ORRIN_BASE"] = _root

from . import _dazazi  # noqa: E402  (after ORRIN_BASE)

__all__ = ["EventBase", "load", "collect", "packs", "extension_path"]

Columns = Dict[str, _np.ndarray]
ContextSelector = Union[None, int, str, Iterable[Union[int, str]]]
Progress = Callable[[int, int], Optional[bool]]


def extension_path() -> str:
    """The SQLite extension of the installation root, for
    sqlite3.Connection.load_extension."""
    return _os.path.join(_root, "lib", "dazazi", "libdazazi_sqlite.so")


def _packs_dir() -> str:
    return _os.path.join(_root, "lib", "dazazi", "packs")


def packs() -> List[str]:
    """The names of the analysis packs installed in the installation root
    (ROOT/lib/dazazi/packs/NAME.so), sorted."""
    try:
        names = _os.listdir(_packs_dir())
    except FileNotFoundError:
        return []
    return sorted(n[:-3] for n in names if n.endswith(".so"))


def _frame(columns: Columns):
    try:
        import pandas
    except ImportError as e:  # pragma: no cover - depends on the machine
        raise ImportError("the DataFrame forms need pandas (Debian: python3-pandas)") from e
    return pandas.DataFrame(columns, copy=False)


class EventBase:
    """One event log: loaded by load() and then read-only, or filled by a
    live collection that collect() begins (read() adds what the target has
    sent, stop() ends it)."""

    def __init__(self, core: "_dazazi.EventBase", sock: Optional[_socket.socket] = None) -> None:
        self._core = core
        self._socket = sock

    @property
    def path(self) -> str:
        """The log file."""
        return self._core.path

    @property
    def num_events(self) -> int:
        """The number of events."""
        return self._core.num_events

    @property
    def start(self) -> float:
        """The time of the first event, in seconds."""
        return self._core.start

    @property
    def end(self) -> float:
        """The time of the last event, in seconds."""
        return self._core.end

    @property
    def collecting(self) -> bool:
        """True while a live collection runs (begun by collect(), neither
        ended by stop() nor by the target closing the connection)."""
        return self._core.collecting

    def read(self, timeout: Optional[float] = 0.0) -> int:
        """Waits up to timeout seconds (None: until data comes; 0: not at
        all) for the target's data, then decodes what has arrived: the number
        of events added. Once the target has closed the connection and
        everything is read, the collection ends (collecting turns False) and
        the socket is closed. 0 when no collection runs."""
        if not self._core.collecting or self._socket is None:
            return 0
        ready, _, _ = _select.select([self._socket], [], [], timeout)
        added = self._core.read() if ready else 0
        if not self._core.collecting:
            self._close()
        return added

    def stop(self) -> None:
        """Ends the live collection (what was read stays) and closes its
        socket; nothing when none runs."""
        self._core.finish()
        self._close()

    def __del__(self) -> None:
        # The collection ends before its socket closes.
        if getattr(self, "_socket", None) is not None:
            self.stop()

    def _close(self) -> None:
        if self._socket is not None:
            self._socket.close()
            self._socket = None

    def pack(self, name: str, context: ContextSelector = None, start: Optional[float] = None,
             end: Optional[float] = None, parameters: Optional[Mapping[str, Any]] = None) -> Columns:
        """Runs an analysis pack over [start, end] (None: the first and last
        event's time) and the contexts chosen (as in events()), with named
        settings (cpuload reads "windows"). name is an installed pack (see
        packs()) or the path of a pack library. A table pack (taskstats)
        gives its table as columns named by its header: int64 or float64
        arrays where the pack says a column holds numbers, object arrays
        of text otherwise. A value pack (cpuload) gives the columns time
        and value. A pack that cannot be loaded or fails raises
        RuntimeError."""
        path = name if _os.sep in name else _os.path.join(_packs_dir(), name + ".so")
        if not _os.path.exists(path):
            raise FileNotFoundError(2, "No such analysis pack", path)
        settings = {str(k): str(v) for k, v in (parameters or {}).items()}
        return self._core.pack(path, context, start, end, settings)

    def pack_frame(self, name: str, context: ContextSelector = None, start: Optional[float] = None,
                   end: Optional[float] = None, parameters: Optional[Mapping[str, Any]] = None):
        """pack() as a pandas DataFrame."""
        return _frame(self.pack(name, context, start, end, parameters))

    def __repr__(self) -> str:
        return f"<dazazi.EventBase {self.path!r}: {self.num_events} events, {self.start}..{self.end} s>"

    def contexts(self) -> Columns:
        """The contexts in the event base's order, as columns: id (the unique
        id that events name), name, kind ('task', 'interrupt', 'idle',
        'computed'), taskId, priority, events, first and last (the times of
        the first and last event; NaN when it has none)."""
        return self._core.contexts()

    def contexts_frame(self):
        """contexts() as a pandas DataFrame."""
        return _frame(self.contexts())

    def events(self, context: ContextSelector = None, types: Union[None, int, Sequence[int]] = None,
               start: Optional[float] = None, end: Optional[float] = None) -> Columns:
        """The events with start <= time <= end of the contexts chosen (None:
        all; a unique id, a name, or a list of those) and of the event types
        chosen (None: all), in the merged order (by time, then context order,
        then position), as columns: context (unique id), position (in its
        context), time, type, state, nparams, p0 ... p6 (0 past nparams).
        A KeyError names a context that is not there."""
        return self._core.events(context, types, start, end)

    def events_frame(self, context: ContextSelector = None, types: Union[None, int, Sequence[int]] = None,
                     start: Optional[float] = None, end: Optional[float] = None):
        """events() as a pandas DataFrame."""
        return _frame(self.events(context, types, start, end))

    def sql(self, query: str, params: Sequence[Any] = ()) -> Columns:
        """Runs one SQL statement over the tables logs, contexts, events, runs
        and states, where this event base is log 1 (the query may open more
        with zt_open). Parameters (?, ?1, :name by position) are bound. The
        result is a dict of columns: int64 or float64 arrays where a column
        holds only such numbers, object arrays otherwise. Errors are
        RuntimeError with SQLite's message."""
        return self._core.sql(query, tuple(params))

    def sql_frame(self, query: str, params: Sequence[Any] = ()):
        """sql() as a pandas DataFrame."""
        return _frame(self.sql(query, params))


def load(path: Union[str, "_os.PathLike[str]"], progress: Optional[Progress] = None) -> EventBase:
    """Loads an event log file. progress(bytes_read, file_size), when given,
    is called about a hundred times during the load; returning False aborts
    it (RuntimeError 'Aborted'), and an exception it raises ends the load
    and comes through. A missing file raises FileNotFoundError, a file that
    is no event log RuntimeError."""
    path = _os.fspath(path)
    if not _os.path.exists(path):
        raise FileNotFoundError(2, "No such file or directory", path)
    return EventBase(_dazazi.EventBase(path, progress))


def collect(host: str, port: int, timeout: Optional[float] = 10.0) -> EventBase:
    """Connects over TCP to a target at host:port (timeout: seconds to
    connect) and begins a live collection: an EventBase that fills as
    read() is called, until the target closes the connection or stop() is
    called. The raw log goes to a capture file (path; owner-only). A
    target that cannot be reached raises OSError."""
    sock = _socket.create_connection((host, port), timeout=timeout)
    try:
        sock.setblocking(False)
        core = _dazazi.EventBase.live(sock.fileno())
    except BaseException:
        sock.close()
        raise
    return EventBase(core, sock)
