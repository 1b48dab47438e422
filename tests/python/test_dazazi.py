"""The Python module dazazi against the library's own answers (through zt
and SQL) on a simulator log: columns, filters, progress, errors, SQL, and
the same tables from Python's sqlite3 with the extension, live collection
from a simulated target on 127.0.0.1, and the installed analysis packs."""

import csv
import io
import os
import sqlite3
import subprocess
import sys
import socket
import tempfile
import time
import unittest

import numpy as np

import dazazi

STAGE = os.environ["DAZAZI_STAGE"]
ZT = os.path.join(STAGE, "bin", "zt")
ZTSIM = os.path.join(STAGE, "bin", "ztsim")


def zt(*args):
    return subprocess.run([ZT, *args], check=True, capture_output=True, text=True).stdout


class Target:
    """ztsim --port 0 as a target on 127.0.0.1: it prints the port it
    listens on and streams its log to the first host that connects."""

    def __init__(self, *options):
        self.process = subprocess.Popen([ZTSIM, "--port", "0", *options], stdout=subprocess.PIPE, text=True)
        line = self.process.stdout.readline()
        if not line.startswith("port "):
            self.stop()
            raise RuntimeError(f"ztsim did not start: {line!r}")
        self.port = int(line.split()[1])

    def stop(self):
        if self.process.poll() is None:
            self.process.terminate()
        self.process.wait()
        self.process.stdout.close()


def read_until_ended(live, seconds=60):
    added = 0
    deadline = time.monotonic() + seconds
    while live.collecting and time.monotonic() < deadline:
        added += live.read(timeout=1.0)
    return added


class DazaziTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.dir = tempfile.TemporaryDirectory(dir=os.environ.get("TMPDIR"))
        cls.log = os.path.join(cls.dir.name, "sim.log")
        subprocess.run([ZTSIM, "-o", cls.log, "--events", "20000", "--seed", "5"], check=True)
        cls.eb = dazazi.load(cls.log)

    @classmethod
    def tearDownClass(cls):
        cls.dir.cleanup()

    def test_contexts_match_zt_contexts(self):
        rows = list(csv.DictReader(io.StringIO(zt("contexts", "--csv", "--quiet", self.log))))
        c = self.eb.contexts()
        self.assertEqual(list(c["name"]), [r["name"] for r in rows])
        self.assertEqual(c["events"].tolist(), [int(r["events"]) for r in rows])
        self.assertEqual(c["priority"].tolist(), [int(r["priority"]) for r in rows])
        self.assertEqual(c["taskId"].tolist(), [int(r["taskId"]) for r in rows])
        self.assertEqual(int(c["events"].sum()), self.eb.num_events)

    def test_events_match_zt_events(self):
        rows = list(csv.DictReader(io.StringIO(zt("events", "--csv", "--quiet", self.log))))
        e = self.eb.events()
        self.assertEqual(len(e["time"]), len(rows))
        self.assertTrue(all(isinstance(v, np.ndarray) for v in e.values()))
        self.assertEqual(e["type"].tolist(), [int(r["type"]) for r in rows])
        np.testing.assert_allclose(e["time"], [float(r["time"]) for r in rows], atol=5e-10)
        names = dict(zip(self.eb.contexts()["id"].tolist(), self.eb.contexts()["name"]))
        self.assertEqual([names[i] for i in e["context"].tolist()], [r["context"] for r in rows])

    def test_filters_match_sql(self):
        c = self.eb.contexts()
        busiest = int(c["id"][np.argmax(c["events"])])
        name = c["name"][np.argmax(c["events"])]
        mid = (self.eb.start + self.eb.end) / 2
        cases = [
            (dict(context=busiest), f"context = {busiest}"),
            (dict(context=name), f"context = {busiest}"),
            (dict(context=[busiest, int(c["id"][0])]), f"context IN ({busiest}, {int(c['id'][0])})"),
            (dict(types=[10, 14]), "type IN (10, 14)"),
            (dict(types=10), "type = 10"),
            (dict(start=mid), f"time >= {mid!r}"),
            (dict(end=mid), f"time <= {mid!r}"),
            (dict(context=busiest, start=mid, end=mid + 0.01), f"context = {busiest} AND time BETWEEN {mid!r} AND {mid + 0.01!r}"),
        ]
        for kwargs, where in cases:
            with self.subTest(where=where):
                e = self.eb.events(**kwargs)
                q = self.eb.sql(f"SELECT context, position, time, type FROM events WHERE {where} ORDER BY time")
                self.assertEqual(e["position"].tolist(), q["position"].tolist())
                self.assertEqual(e["context"].tolist(), q["context"].tolist())
                self.assertEqual(e["type"].tolist(), q["type"].tolist())

    def test_parameters_and_their_nulls(self):
        e = self.eb.events(types=[10])
        self.assertTrue((e["nparams"] == 2).all())
        q = self.eb.sql("SELECT p0, p1, p2 FROM events WHERE type = ?", [10])
        self.assertEqual(q["p0"].tolist(), e["p0"].tolist())
        self.assertEqual(list(q["p2"]), [None] * len(e["p0"]))  # past the event's count

    def test_sql_binds_parameters(self):
        evil = "x'); DROP TABLE t; --"
        q = self.eb.sql("SELECT ? AS a, ? AS b, ? AS c", [evil, 1.5, None])
        self.assertEqual(q["a"][0], evil)
        self.assertEqual(q["b"].tolist(), [1.5])
        with self.assertRaises(ValueError):
            self.eb.sql("SELECT ?", [])
        with self.assertRaisesRegex(RuntimeError, "no such table"):
            self.eb.sql("SELECT * FROM nowhere")

    def test_progress_and_errors(self):
        seen = []
        dazazi.load(self.log, progress=lambda done, size: seen.append((done, size)))
        self.assertGreater(len(seen), 10)
        self.assertEqual(seen[-1][0], seen[-1][1])
        with self.assertRaisesRegex(RuntimeError, "Aborted"):
            dazazi.load(self.log, progress=lambda done, size: False)

        def boom(done, size):
            raise ZeroDivisionError("from the callback")

        with self.assertRaises(ZeroDivisionError):
            dazazi.load(self.log, progress=boom)
        with self.assertRaises(FileNotFoundError):
            dazazi.load(os.path.join(self.dir.name, "missing.log"))
        text = os.path.join(self.dir.name, "notes.txt")
        with open(text, "w") as f:
            f.write("not a log\n" * 100)
        with self.assertRaisesRegex(RuntimeError, "not an event log"):
            dazazi.load(text)
        with self.assertRaises(KeyError):
            self.eb.events(context="nobody")

    def test_frames(self):
        try:
            import pandas  # noqa: F401
        except ImportError:
            self.skipTest("no pandas")
        f = self.eb.events_frame(types=[10])
        self.assertEqual(len(f), len(self.eb.events(types=[10])["time"]))
        self.assertEqual(list(self.eb.contexts_frame().columns)[:3], ["id", "name", "kind"])

    def test_the_extension_in_pythons_sqlite3(self):
        conn = sqlite3.connect(":memory:")
        conn.enable_load_extension(True)
        conn.load_extension(dazazi.extension_path())
        conn.enable_load_extension(False)
        (n,) = conn.execute("SELECT count(*) FROM events(?)", (self.log,)).fetchone()
        self.assertEqual(n, self.eb.num_events)
        conn.close()

    def test_live_collection_equals_a_load_of_the_same_log(self):
        target = Target("--events", "20000", "--seed", "5")
        self.addCleanup(target.stop)
        live = dazazi.collect("127.0.0.1", target.port)
        self.assertTrue(live.collecting)
        self.assertTrue(os.path.exists(live.path))  # the capture file
        added = read_until_ended(live)
        self.assertFalse(live.collecting)
        self.assertEqual(target.process.wait(timeout=30), 0)
        self.assertEqual(added, live.num_events)
        self.assertEqual(live.num_events, self.eb.num_events)
        self.assertEqual(list(live.contexts()["name"]), list(self.eb.contexts()["name"]))
        a, b = live.events(), self.eb.events()
        # Unique ids differ between event bases: contexts go by name.
        for e, eb in ((a, live), (b, self.eb)):
            names = dict(zip(eb.contexts()["id"].tolist(), eb.contexts()["name"]))
            e["context"] = np.array([names[i] for i in e["context"].tolist()], dtype=object)
        for name in ("context", "position", "time", "type", "state", "nparams"):
            with self.subTest(column=name):
                np.testing.assert_array_equal(a[name], b[name])
        self.assertEqual(live.sql("SELECT count(*) AS n FROM events")["n"].tolist(), [live.num_events])
        self.assertEqual(live.read(), 0)
        live.stop()  # already over: nothing

    def test_live_collection_ended_early_keeps_what_was_read(self):
        target = Target("--events", "200000", "--seed", "6")
        self.addCleanup(target.stop)
        live = dazazi.collect("127.0.0.1", target.port)
        added = 0
        deadline = time.monotonic() + 60
        while added == 0 and time.monotonic() < deadline:
            added += live.read(timeout=1.0)
        # The SQL tables and contexts follow the events as they come.
        self.assertEqual(live.sql("SELECT count(*) AS n FROM events")["n"].tolist(), [live.num_events])
        added += live.read(timeout=0.5)
        live.stop()
        self.assertFalse(live.collecting)
        self.assertGreater(added, 0)
        self.assertEqual(live.num_events, added)
        self.assertEqual(int(live.contexts()["events"].sum()), added)
        self.assertEqual(live.read(), 0)

    def test_live_collection_dropped_while_it_runs(self):
        target = Target("--events", "200000", "--seed", "7")
        self.addCleanup(target.stop)
        live = dazazi.collect("127.0.0.1", target.port)
        deadline = time.monotonic() + 60
        while live.read(timeout=1.0) == 0 and time.monotonic() < deadline:
            pass
        capture = live.path
        self.assertTrue(os.path.exists(capture))
        del live  # ends the collection, then closes its socket
        self.assertFalse(os.path.exists(capture))  # the capture file goes with it
        target.process.wait(timeout=30)  # it ends too (whether or not it had sent all)

    def test_live_collection_from_no_target(self):
        with socket.socket() as s:
            s.bind(("127.0.0.1", 0))
            port = s.getsockname()[1]
        with self.assertRaises(OSError):
            dazazi.collect("127.0.0.1", port, timeout=5)

    def test_taskstats_pack_matches_zt_stats(self):
        self.assertIn("taskstats", dazazi.packs())
        mid = (self.eb.start + self.eb.end) / 2
        cases = [
            ({}, []),
            (dict(start=mid), ["--from", repr(mid)]),
            (dict(context=["tSem6", "tSem2"]), ["-c", "tSem2,tSem6"]),
        ]
        for kwargs, options in cases:
            with self.subTest(options=options):
                rows = list(csv.DictReader(io.StringIO(zt("stats", "--csv", "--quiet", *options, self.log))))
                t = self.eb.pack("taskstats", **kwargs)
                self.assertEqual(list(t.keys()), list(rows[0].keys()))
                for name, values in t.items():
                    self.assertIsInstance(values, np.ndarray)
                    self.assertEqual(len(values), len(rows))
                    want = [r[name] for r in rows]
                    if values.dtype.kind == "f":
                        np.testing.assert_allclose(values, [float(w) for w in want], rtol=1e-6)
                    elif values.dtype.kind == "i":
                        self.assertEqual(values.tolist(), [int(w) for w in want])
                    else:
                        self.assertEqual(list(values), want)

    def test_value_pack_and_pack_errors(self):
        load = self.eb.pack("cpuload", parameters={"windows": 10})
        self.assertEqual(list(load.keys()), ["time", "value"])
        self.assertEqual(len(load["time"]), 10)
        self.assertTrue((np.diff(load["time"]) > 0).all())
        self.assertTrue(((load["value"] >= 0) & (load["value"] <= 10000)).all())
        with self.assertRaises(FileNotFoundError):
            self.eb.pack("nosuchpack")
        with self.assertRaisesRegex(RuntimeError, "not an analysis pack"):
            self.eb.pack(dazazi.extension_path())
        try:
            import pandas  # noqa: F401
        except ImportError:
            return
        self.assertEqual(len(self.eb.pack_frame("taskstats")), len(next(iter(self.eb.pack("taskstats").values()))))

    def test_help_reads(self):
        text = dazazi.__doc__ + (dazazi.EventBase.events.__doc__ or "")
        self.assertIn("numpy", text)
        self.assertIn("merged order", text)


if __name__ == "__main__":
    unittest.main(verbosity=1)
