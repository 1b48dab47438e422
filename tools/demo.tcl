# Loads an event log through the package Virev 2.0 and shows what it holds:
#   tclsh tools/demo.tcl LOGFILE
# with the installation root's lib/ in TCLLIBPATH and ORRIN_BASE set to it.
package require Virev 2.0

if {[llength $argv] != 1} {
    puts stderr "usage: tclsh demo.tcl LOGFILE"
    exit 2
}
set log [lindex $argv 0]

# One line of text, cut to fit a terminal.
proc line {text} {
    if {[string length $text] > 110} { set text "[string range $text 0 106]..." }
    return $text
}

if {[catch {ztEventBaseLoad $log demo} handle]} {
    puts stderr "demo: $handle"
    exit 1
}
# The load keeps what it could read; the report says whether that was all.
set report [demo report]
if {![dict get $report eventLog]} {
    puts stderr "$log: not an event log"
} elseif {[dict get $report cutOff]} {
    puts stderr "$log: cut off after byte [dict get $report wholeBytes]"
}

# The event base's summary.
set names [demo names]
set events 0
foreach name $names { incr events [demo.$name events] }
lassign [demo interval] start end
puts "Virev [package present Virev]: loaded $log"
puts "event base $handle (command demo): [llength $names] contexts, $events events,\
      from $start s to $end s"
puts ""

# Each context, in the event base's order (interrupt levels first).
puts [format "%-20s %-12s %9s %8s" context "task id" priority events]
foreach name $names {
    puts [format "%-20s %-12s %9d %8d" $name [demo.$name taskId] [demo.$name priority] \
              [demo.$name events]]
}
puts ""

# The first events of the busiest task, as text.
set busiest ""
foreach name $names {
    if {[demo.$name priority] < 0 || [demo.$name taskId] eq "0xffffffff"} continue
    if {$busiest eq "" || [demo.$name events] > [demo.$busiest events]} { set busiest $name }
}
if {$busiest ne ""} {
    set n [expr {min(10, [demo.$busiest events])}]
    puts "first $n events of $busiest:"
    for {set i 0} {$i < $n} {incr i} {
        puts [line [format "  %3d  %s" $i [demo.$busiest $i]]]
    }
    puts ""
    puts "the same events by name and time (-format {%n at %t s}):"
    for {set i 0} {$i < $n} {incr i} {
        puts "  [demo.$busiest $i -format {%n at %t s}]"
    }
}

demo destroy
