#!/usr/bin/env python3
"""Counts, straight from a CTF kernel trace (python3-bt2), what the logs that
`zt import` writes from it must show, per CPU (the packet context's cpu_id):

  switches   sched_switch events
  intEnters  interrupt entries with a level: irq_handler_entry of irq <= 399,
             irq_softirq_entry / softirq_entry of vec <= 97
  readies    taskReady records: sched_waking / sched_wakeup of a tid != 0
             whose target_cpu's log has begun, counted for that CPU
  migrations taskMigrate records, counted for the CPU left: at
             sched_migrate_task (orig_cpu), and at a sched_switch to a task
             last seen on another CPU (that CPU)
  tasks      {tid: [name, priority]} for the tasks a log must start with: every
             tid != 0 named by a sched_switch of the CPU that no fork of the
             CPU created, "COMM-TID" and prio + 100 from its first switch
  forks      {tid: name} of the tasks forked on the CPU ("COMM-TID")
  errors     records the reference plug-in must find senseless because of
             what the trace itself does: a switch to a task after its exit
             on that CPU (or a wake-up or migration of one in that CPU's
             log), until a fork makes it again
  delays     the delay of each timer_hrtimer_start in order: its expiry
             less the event's time on the trace's clock, at least 0, 32 bits

Usage: ctf_counts.py TRACE_DIR   (prints one JSON document)
"""
import json
import sys

import bt2


def main():
    cpus = {}
    task_cpu = {}

    def state(n):
        if n not in cpus:
            cpus[n] = {"switches": 0, "intEnters": 0, "readies": 0, "migrations": 0, "tasks": {},
                       "forks": {}, "errors": 0, "delays": [], "_exited": set(), "_forked": set()}
        return cpus[n]

    def elsewhere(n, tid, what):
        # A record in the log of CPU n, which must have begun.
        if n not in cpus:
            return
        cpus[n][what] += 1
        if tid in cpus[n]["_exited"]:
            cpus[n]["errors"] += 1

    for msg in bt2.TraceCollectionMessageIterator(sys.argv[1]):
        if type(msg) is not bt2._EventMessageConst:
            continue
        n = int(msg.event.packet.context_field["cpu_id"])
        c = state(n)
        name = msg.event.name
        p = msg.event.payload_field
        if name == "sched_switch":
            c["switches"] += 1
            for side in ("prev", "next"):
                tid = int(p[side + "_tid"])
                if tid != 0 and tid not in c["tasks"]:
                    c["tasks"][tid] = ["%s-%d" % (p[side + "_comm"], tid), int(p[side + "_prio"]) + 100]
            nxt, prev = int(p["next_tid"]), int(p["prev_tid"])
            if nxt in c["_exited"]:
                c["errors"] += 1
            if nxt != 0:
                if nxt in task_cpu and task_cpu[nxt] != n:
                    elsewhere(task_cpu[nxt], nxt, "migrations")
                task_cpu[nxt] = n
            if prev != 0:
                task_cpu[prev] = n
        elif name == "irq_handler_entry":
            if 0 <= int(p["irq"]) <= 399:
                c["intEnters"] += 1
        elif name in ("irq_softirq_entry", "softirq_entry"):
            if int(p["vec"]) <= 97:
                c["intEnters"] += 1
        elif name in ("sched_waking", "sched_wakeup"):
            if int(p["tid"]) != 0:
                elsewhere(int(p["target_cpu"]), int(p["tid"]), "readies")
        elif name == "sched_migrate_task":
            tid = int(p["tid"])
            if tid != 0:
                task_cpu[tid] = int(p["dest_cpu"])
                elsewhere(int(p["orig_cpu"]), tid, "migrations")
        elif name == "sched_process_fork":
            tid = int(p["child_tid"])
            c["forks"][tid] = "%s-%d" % (p["child_comm"], tid)
            c["_forked"].add(tid)
            c["_exited"].discard(tid)
        elif name == "sched_process_exit":
            c["_exited"].add(int(p["tid"]))
        elif name in ("timer_hrtimer_start", "hrtimer_start"):
            snapshot = msg.default_clock_snapshot
            clock = snapshot.clock_class
            ns = snapshot.value * 1000000000 // clock.frequency
            c["delays"].append(max(0, int(p["expires"]) - ns) & 0xFFFFFFFF)

    out = {}
    for n, c in sorted(cpus.items()):
        tasks = {str(t): v for t, v in sorted(c["tasks"].items()) if t not in c["_forked"]}
        out[str(n)] = {"switches": c["switches"], "intEnters": c["intEnters"], "readies": c["readies"],
                       "migrations": c["migrations"], "tasks": tasks,
                       "forks": {str(t): v for t, v in sorted(c["forks"].items())},
                       "errors": c["errors"], "delays": c["delays"]}
    json.dump(out, sys.stdout)
    sys.stdout.write("\n")


if __name__ == "__main__":
    main()
