"""dazazi.events() of the busiest context, the SQL of the same rows, and a
1000-event time range from the middle of the log (SQL count(*), and
events()), timed in one process after the load (medians of the rounds; the
range queries are repeated 200 times a round).

    PYTHONPATH=build/root/lib/python3 python3 bench/python_events_bench.py LOG [rounds]
"""
import statistics
import sys
import time

import dazazi


def timed(f, rounds):
    times = []
    for _ in range(rounds):
        t = time.perf_counter()
        out = f()
        times.append(time.perf_counter() - t)
    return statistics.median(times), out


def main():
    log = sys.argv[1]
    rounds = int(sys.argv[2]) if len(sys.argv) > 2 else 5
    t = time.perf_counter()
    eb = dazazi.load(log)
    print(f"{eb.num_events} events, loaded in {time.perf_counter() - t:.3f} s")
    c = eb.contexts()
    busiest = int(c["id"][c["events"].argmax()])
    n = int(c["events"].max())
    secs, e = timed(lambda: eb.events(context=busiest), rounds)
    print(f"events(context={busiest}): {len(e['time'])} events in {secs:.3f} s, "
          f"{secs / n * 1e6:.3f} s per million")
    secs, e = timed(lambda: eb.sql("SELECT position, time, type, p0 FROM events WHERE context = ?", [busiest]),
                    rounds)
    print(f"sql() of the same context: {len(e['time'])} rows in {secs:.3f} s, {secs / n * 1e6:.3f} s per million")

    mid = (eb.start + eb.end) / 2
    t = eb.sql("SELECT time FROM events WHERE time >= ? LIMIT 1000", [mid])["time"]
    a, b = float(t[0]), float(t[-1])

    def repeat(f):
        for _ in range(199):
            f()
        return f()

    secs, q = timed(lambda: repeat(lambda: eb.sql("SELECT count(*) AS n FROM events WHERE time BETWEEN ? AND ?",
                                                  [a, b])), rounds)
    print(f"1000-event range, sql count(*): {int(q['n'][0])} events, {secs / 200 * 1e3:.3f} ms a query")
    secs, e = timed(lambda: repeat(lambda: eb.events(start=a, end=b)), rounds)
    print(f"1000-event range, events(): {len(e['time'])} events, {secs / 200 * 1e3:.3f} ms a call")


if __name__ == "__main__":
    main()
