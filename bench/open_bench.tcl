# The load of a log as the viewer opens it (ztEventBaseOpen -timeline: the
# timeline is built in the load's own pass) against the plain load, one
# process each, so that each has a peak memory of its own:
#   tclsh bench/open_bench.tcl ROOT LOG plain
#   tclsh bench/open_bench.tcl ROOT LOG timeline
# Prints the mode, the seconds of the load (with the timeline's last
# update) and the process's peak RSS (VmHWM). Run the two modes in
# turn a few times and compare the medians: docs/performance.md.
lassign $argv root logFile mode
if {$mode ni {plain timeline}} {
    puts stderr "usage: tclsh open_bench.tcl ROOT LOG plain|timeline"
    exit 2
}
set ::env(ORRIN_BASE) $root
lappend auto_path [file join $root lib]
package require Virev

proc peak {} {
    set f [open /proc/self/status]
    set text [read $f]
    close $f
    regexp {VmHWM:\s+(\d+)} $text - hwm
    expr {$hwm / 1024.0}
}

set t0 [clock microseconds]
if {$mode eq "plain"} {
    ztEventBaseOpen $logFile ::eb
} else {
    ztEventBaseOpen $logFile ::eb -timeline ::tl
    ::tl update
}
set seconds [expr {([clock microseconds] - $t0) / 1e6}]
puts [format "%s: %.2f s, peak %.1f MB" $mode $seconds [peak]]
