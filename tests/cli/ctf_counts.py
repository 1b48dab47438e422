#!/usr/bin/env python3
"""Counts, straight from a CTF kernel trace (python3-bt2), what the logs that
`zt import` writes from it must show, per CPU (the packet context's cpu_id):

  switches   sched_switch events
  intEnters  irq_handler_entry + irq_softirq_entry events
  tasks      {tid: [name, priority]} for the tasks a log must start with: every
             tid != 0 named by a sched_switch of the CPU that no fork of the
             CPU created, "COMM-TID" and prio + 100 from its first switch
  forks      {tid: name} of the tasks forked on the CPU ("COMM-TID")
  errors     records the reference plug-in must find senseless because of
             what the trace itself does: a switch to a task after its exit
             on that CPU (or a wake-up of one), until a fork makes it again
  delays     the delay of each timer_hrtimer_start in order: its expiry
             less the event's time on the trace's clock, at least 0, 32 bits

Usage: ctf_counts.py TRACE_DIR   (prints one JSON document)
"""
import json
import sys

import bt2


def main():
    cpus = {}

    def cpu_of(msg):
        n = int(msg.event.packet.context_field["cpu_id"])
        if n not in cpus:
            cpus[n] = {"switches": 0, "intEnters": 0, "tasks": {}, "forks": {},
                       "errors": 0, "delays": [], "_exited": set(), "_forked": set()}
        return cpus[n]

    for msg in bt2.TraceCollectionMessageIterator(sys.argv[1]):
        if type(msg) is not bt2._EventMessageConst:
            continue
        name = msg.event.name
        if name not in ("sched_switch", "irq_handler_entry", "irq_softirq_entry",
                        "sched_process_fork", "sched_process_exit", "sched_waking",
                        "timer_hrtimer_start"):
            continue
        c = cpu_of(msg)
        p = msg.event.payload_field
        if name == "sched_switch":
            c["switches"] += 1
            for side in ("prev", "next"):
                tid = int(p[side + "_tid"])
                if tid != 0 and tid not in c["tasks"]:
                    c["tasks"][tid] = ["%s-%d" % (p[side + "_comm"], tid), int(p[side + "_prio"]) + 100]
            if int(p["next_tid"]) in c["_exited"]:
                c["errors"] += 1
        elif name in ("irq_handler_entry", "irq_softirq_entry"):
            c["intEnters"] += 1
        elif name == "sched_process_fork":
            tid = int(p["child_tid"])
            c["forks"][tid] = "%s-%d" % (p["child_comm"], tid)
            c["_forked"].add(tid)
            c["_exited"].discard(tid)
        elif name == "sched_process_exit":
            c["_exited"].add(int(p["tid"]))
        elif name == "sched_waking":
            if int(p["tid"]) in c["_exited"]:
                c["errors"] += 1
        elif name == "timer_hrtimer_start":
            snapshot = msg.default_clock_snapshot
            clock = snapshot.clock_class
            ns = snapshot.value * 1000000000 // clock.frequency
            c["delays"].append(max(0, int(p["expires"]) - ns) & 0xFFFFFFFF)

    out = {}
    for n, c in sorted(cpus.items()):
        tasks = {str(t): v for t, v in sorted(c["tasks"].items()) if t not in c["_forked"]}
        out[str(n)] = {"switches": c["switches"], "intEnters": c["intEnters"], "tasks": tasks,
                       "forks": {str(t): v for t, v in sorted(c["forks"].items())},
                       "errors": c["errors"], "delays": c["delays"]}
    json.dump(out, sys.stdout)
    sys.stdout.write("\n")


if __name__ == "__main__":
    main()
