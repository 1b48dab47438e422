# ztview on a large log, in a real wish (run it under xvfb-run):
#   xvfb-run -a -s "-screen 0 1280x1024x24" wish bench/ztview_bench.tcl ROOT LOG
# Prints the load time, the time from the end of the load to the first full
# picture, the redraw time of zoom and pan at every zoom level from the
# whole log down to single events, and the process's memory.
lassign $argv root logFile
set ::env(ORRIN_BASE) $root
lappend auto_path [file join $root lib]
proc bgerror {m} { puts stderr $::errorInfo; exit 3 }
# The viewer's settings (recent files ...) go to a directory of the run's own.
set ::env(XDG_CONFIG_HOME) [file join [expr {[info exists ::env(TMPDIR)] ? $::env(TMPDIR) : "/tmp"}] \
                                ztview-bench-[pid]]
source [file join $root lib ztview ztview.tcl]
::ztview::build
wm geometry . 1200x760+0+0
update

proc memory {} {
    set f [open /proc/self/status]
    set text [read $f]
    close $f
    regexp {VmRSS:\s+(\d+)} $text - rss
    regexp {VmHWM:\s+(\d+)} $text - hwm
    format "RSS %.0f MB, peak %.0f MB" [expr {$rss / 1024.0}] [expr {$hwm / 1024.0}]
}

# A redraw as the user sees it: drawn and on the screen.
proc timedRedraw {} {
    set t [clock microseconds]
    ::ztview::redraw
    update idletasks
    expr {([clock microseconds] - $t) / 1000.0}
}

puts "before load: [memory]"
set t0 [clock microseconds]
set key [::ztview::openWait $logFile]
set t1 [clock microseconds]
# First full picture: the view fitted, the visible rows drawn and shown.
::ztview::fit
update idletasks
set t2 [clock microseconds]
set tl $::ztview::log($key,tl)
set events 0
foreach c [$tl contexts] { incr events [lindex $c 5] }
puts [format "load of %d events: %.2f s; first picture after the load: %.3f s" \
          $events [expr {($t1 - $t0) / 1e6}] [expr {($t2 - $t1) / 1e6}]]
puts "after load: [memory]"

lassign [$::ztview::log($key,eb) interval] start end
set span [expr {$end - $start}]
set worstZoom 0
set worstPan 0
set level 0
puts "span           rows  redraw    pan"
while {$span > 2e-6} {
    set mid [expr {$start + ($end - $start) * 0.37}]
    ::ztview::setView [expr {$mid - $span / 2}] [expr {$mid + $span / 2}]
    set z [timedRedraw]
    ::ztview::panBy 0.1
    set p [timedRedraw]
    set worstZoom [expr {max($worstZoom, $z)}]
    set worstPan [expr {max($worstPan, $p)}]
    puts [format "%-14s %4d %6.1f ms %6.1f ms" [::ztview::formatTime $span] [::ztview::visibleRows] $z $p]
    set span [expr {$span / 4}]
}
puts [format "worst redraw: zoom %.1f ms, pan %.1f ms" $worstZoom $worstPan]
puts "state changes kept: [$tl update] s known; after drawing: [memory]"
file delete -force $::env(XDG_CONFIG_HOME)
exit 0
