# The package Virev 2.0 is libdazazi.so, one directory up, with entry point
# Dazazi_Init, and libdazazi_analysis.so beside it (ztTimeline, ztAnalyses),
# with entry point Dazazianalysis_Init. The path is made absolute, so that the library (which finds
# its parser plug-in beside itself) knows its place also when auto_path
# holds a relative directory. When ORRIN_BASE is not set, it becomes the
# installation root this index lies in (the parent of lib/), where the
# event dictionary is. The default ztExportExcel comes with the package; a
# procedure of that name that the application defined stays its own.
package ifneeded Virev 2.0 [list apply {{dir} {
    set root [file normalize [file join $dir .. ..]]
    if {![info exists ::env(ORRIN_BASE)]} { set ::env(ORRIN_BASE) $root }
    load [file normalize [file join $dir .. libdazazi.so]] Dazazi
    load [file normalize [file join $dir .. libdazazi_analysis.so]] Dazazianalysis
    if {[info commands ::ztExportExcel] eq "" && [file exists [file join $dir ztExportExcel.tcl]]} {
        uplevel #0 [list source [file join $dir ztExportExcel.tcl]]
    }
}} $dir]
