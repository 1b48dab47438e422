# check-exports.tcl NM LIBRARY DOC ?-list?
#
# The exported interface of libdazazi.so (or libdazazi_analysis.so) held to
# its documented size: DOC (docs/interface.md) says "LIBRARY exports N
# dynamic symbols" (LIBRARY without its version; a document of one library
# may just say "exports N dynamic symbols"), and the library's
# defined dynamic symbols (NM -D --defined-only, as nm prints them) must be
# no more than N. Prints the count by class either way, and with -list the
# names themselves, one line per class (the form docs/interface.md shows).
# Exits with 1 when the library exports more than the document says, with
# the classes and their counts, so that a new name is either taken out of
# the interface again or documented with its reason.

proc usage {} {
    puts stderr "usage: check-exports.tcl NM LIBRARY DOC ?-list?"
    exit 2
}

if {[llength $argv] < 3 || [llength $argv] > 4} usage
lassign $argv nm library doc list
if {$list ni {"" -list}} usage

# The documented limit.
set in [open $doc]
set text [read $in]
close $in
# The sentence that names the library ("libdazazi_analysis.so exports N
# dynamic symbols", for a document of several libraries), else the only one.
set named [regsub {\.so(\.[0-9]+)*$} [file tail $library] .so]
if {![regexp "(?:^|\[^A-Za-z0-9_\])[string map {. \\.} $named]`? exports (\[0-9\]+) dynamic symbols" $text -> limit] &&
    !([regexp -all {exports [0-9]+ dynamic symbols} $text] == 1 &&
      [regexp {exports ([0-9]+) dynamic symbols} $text -> limit])} {
    puts stderr "$doc: no sentence \"$named exports N dynamic symbols\""
    exit 2
}

if {[catch {exec $nm -D --defined-only -C $library} out]} {
    puts stderr "$nm $library: $out"
    exit 2
}

# The class (or "entry points") and the member of one demangled name.
proc classOf {name} {
    if {[regexp {^(typeinfo for|vtable for) (.*)$} $name -> what class]} {
        return [list $class [lindex $what 0]]
    }
    # The qualified name, without the parameter list.
    set depth 0
    set cut [string length $name]
    for {set i 0} {$i < [string length $name]} {incr i} {
        set c [string index $name $i]
        if {$c eq "<"} { incr depth }
        if {$c eq ">"} { incr depth -1 }
        if {$c eq "(" && $depth == 0 && ![string match "*operator" [string range $name 0 $i-1]]} {
            set cut $i
            break
        }
    }
    set qualified [string range $name 0 $cut-1]
    set at [string first :: $qualified]
    if {$at < 0} { return [list "entry points" $qualified] }
    return [list [string range $qualified 0 $at-1] [string range $qualified $at+2 end]]
}

set count 0
array set members {}
foreach line [split $out \n] {
    # "ADDRESS TYPE NAME"
    if {![regexp {^\S+\s+\S\s+(.*)$} $line -> name]} continue
    incr count
    lassign [classOf $name] class member
    lappend members($class) $member
}

set report {}
foreach class [lsort -dictionary [array names members]] {
    set line [format "%4d %s" [llength $members($class)] $class]
    if {$list eq "-list"} {
        # Each member once, with the number of its names when several.
        set seen {}
        foreach m [lsort -dictionary $members($class)] { dict incr seen $m }
        set parts {}
        dict for {m n} $seen { lappend parts [expr {$n > 1 ? "$m ($n)" : $m}] }
        append line ": " [join $parts ", "]
    }
    lappend report $line
}

puts "[file tail $library] exports $count dynamic symbols (documented: $limit)"
puts [join $report \n]
if {$count > $limit} {
    puts "[file tail $library] exports [expr {$count - $limit}] more than $doc says:\
          take the new names out of the interface, or document them and their count"
    exit 1
}
if {$count < $limit} {
    puts "fewer than documented: lower the number in $doc"
}
exit 0
