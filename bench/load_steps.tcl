# A load in one call against the same load in slices from the event loop:
#   tclsh bench/load_steps.tcl ROOT LOG whole|steps ?MILLISECONDS?
# Both build the timeline while the file loads, as the viewer opens a log;
# "steps" runs ztEventBaseOpen -steps from an after-idle / after-0 chain, as
# the viewer does (20 ms slices by default). Prints the load's wall time.
lassign $argv root logFile mode slice
if {$slice eq ""} { set slice 20 }
set ::env(ORRIN_BASE) $root
lappend auto_path [file join $root lib]
package require Virev 2.0
set t0 [clock microseconds]
if {$mode eq "whole"} {
    ztEventBaseOpen $logFile eb -timeline tl
} else {
    ztEventBaseOpen $logFile eb -timeline tl -steps loading
    proc slice {ms} {
        if {[loading step $ms]} {
            after idle [list after 0 [list slice $ms]]
        } else {
            set ::done 1
        }
    }
    after idle [list slice $slice]
    vwait ::done
}
set t1 [clock microseconds]
puts "$mode: [llength [eb names]] contexts, [format %.3f [expr {($t1 - $t0) / 1e6}]] s"
tl destroy
eb destroy
