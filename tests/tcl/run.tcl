# Runs one tcltest file in a plain tclsh against the staged package:
#   tclsh run.tcl FILE.test
# The environment gives TCLLIBPATH (the staged lib/, so that
# "package require Virev 2.0" finds lib/virev2.0/pkgIndex.tcl), ORRIN_BASE
# and DAZAZI_STAGE (the staged root, with bin/ztsim). Exits 1 when a test
# failed or the file could not be run.
package require tcltest 2.2
namespace import ::tcltest::*

set testFile [lindex $argv 0]
if {[file pathtype $testFile] ne "absolute" && ![file exists $testFile]} {
    set testFile [file join [file dirname [info script]] $testFile]
}
set ::argv {}

# Scratch files of the suite go to a directory of their own.
set scratch [file join [expr {[info exists env(TMPDIR)] ? $env(TMPDIR) : "/tmp"}] \
                 dazazi-tcltest-[pid]]
file mkdir $scratch
configure -tmpdir $scratch -verbose {error} -testdir [file dirname $testFile]

# Helpers for the suites.
namespace eval ::dz {
    variable ztsim [file join $::env(DAZAZI_STAGE) bin ztsim]
    # A simulator log under the scratch directory; options go to ztsim.
    proc simLog {name args} {
        variable ztsim
        set path [file join [::tcltest::temporaryDirectory] $name]
        exec $ztsim -o $path {*}$args
        return $path
    }
    # A file of the given bytes under the scratch directory.
    proc bytesFile {name bytes} {
        set path [file join [::tcltest::temporaryDirectory] $name]
        set f [open $path wb]
        puts -nonewline $f $bytes
        close $f
        return $path
    }
    # The commands whose names match pattern, sorted.
    proc commands {pattern} { lsort [info commands $pattern] }
}

set failed 0
proc ::tcltest::cleanupTestsHook {} {
    set ::failed [expr {$::failed || $::tcltest::numTests(Failed) > 0}]
}
if {[catch {
    package require Virev 2.0
    source $testFile
} message options]} {
    puts stderr "$testFile: $message\n[dict get $options -errorinfo]"
    set failed 1
}
foreach leftover [glob -nocomplain -directory $scratch *] { file delete -force $leftover }
# Under wish (the viewer's suites) tcltest would exit from cleanupTests, with
# status 0: it is told that the run is interactive, so the exit below counts.
if {![catch {package present Tk}]} { testConstraint interactive 1 }
cleanupTests
file delete -force $scratch
exit $failed
