"""dazazi.events() of whole contexts, and the SQL of the same rows, timed
in one process after the load (medians of the rounds).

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


if __name__ == "__main__":
    main()
