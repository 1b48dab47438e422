# ztview ?-connect HOST:PORT? ?log ...?
# Opens the logs given (stacked, on one time axis) or collects live from a
# target. -screenshot FILE writes a PNG of the main window once the logs
# are loaded and the first picture is drawn, then exits (with
# ImageMagick's import).
set ::argv [lrange $::argv [expr {[lindex $::argv 0] eq "--"}] end]
set here [file dirname [file normalize [info script]]]
if {[lsearch -exact $::auto_path [file dirname $here]] < 0} { lappend ::auto_path [file dirname $here] }
source [file join $here ztview.tcl]

proc ::ztview::usage {} {
    puts stderr "usage: ztview ?-connect HOST:PORT? ?-screenshot FILE.png? ?log ...?"
    exit 2
}

::ztview::build
set files {}
set connect {}
set shot {}
for {set i 0} {$i < [llength $::argv]} {incr i} {
    set word [lindex $::argv $i]
    switch -- $word {
        -connect { set connect [lindex $::argv [incr i]] }
        -screenshot { set shot [lindex $::argv [incr i]] }
        -h - -help - --help { ::ztview::usage }
        default {
            if {[string match -* $word]} { ::ztview::usage }
            lappend files $word
        }
    }
}
update
foreach file $files { ::ztview::openFile $file }
if {$connect ne ""} { ::ztview::connect $connect }
if {$shot ne ""} {
    ::ztview::whenLoaded [list after 600 [list apply {{shot} {
        ::ztview::screenshot $shot
        ::ztview::quit
    }} $shot]]
}
