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
from typing import Any, Callable, Dict, Iterable, Optional, Sequence, Union

import numpy as _np

_here = _os.path.dirname(_os.path.abspath(__file__))
_root = _os.path.normpath(_os.path.join(_here, "..", "..", ".."))
if "ORRIN_BASE" not in _os.environ and _os.path.exists(
        _os.path.join(_root, "host", "resource", "tcl", "app-config", "Zentrace", "database.tcl")):
    _os.environ["ORRIN_BASE"] = _root

from . import _dazazi  # noqa: E402  (after ORRIN_BASE)

__all__ = ["EventBase", "load", "extension_path"]

Columns = Dict[str, _np.ndarray]
ContextSelector = Union[None, int, str, Iterable[Union[int, str]]]
Progress = Callable[[int, int], Optional[bool]]


def extension_path() -> str:
    """The SQLite extension of the installation root, for
    sqlite3.Connection.load_extension."""
    return _os.path.join(_root, "lib", "dazazi", "libdazazi_sqlite.so")


def _frame(columns: Columns):
    try:
        import pandas
    except ImportError as e:  # pragma: no cover - depends on the machine
        raise ImportError("the DataFrame forms need pandas (Debian: python3-pandas)") from e
    return pandas.DataFrame(columns, copy=False)


class EventBase:
    """One loaded event log. Made by load(); read-only."""

    def __init__(self, core: "_dazazi.EventBase") -> None:
        self._core = core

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
