# ztview: what an import's manifest (import.json beside logs that zt import
# made) adds to the picture: the names of interrupt levels beside intN, and
# wall-clock times (the epoch time of tick 0) on the axis when asked and in
# the details. Only the two fields needed are taken out of the JSON, as data:
# "clockOffsetNs" (a number) and "interruptLevels" (an object of level
# numbers to names); a manifest that does not have them adds nothing.

namespace eval ::ztview {
    variable wall 0         ;# the axis in wall-clock time (UTC)
}

# The manifest of the import that made file: {offsetNs N levels {level name ...}}
# or {} when there is none.
proc ::ztview::manifestRead {file} {
    set path [file join [file dirname $file] import.json]
    if {![file isfile $path] || [file size $path] > (1 << 22)} { return {} }
    if {[catch {
        set f [open $path r]
        fconfigure $f -encoding utf-8
        set text [read $f]
        close $f
    }]} { return {} }
    if {![regexp {"format"\s*:\s*"dazazi import"} $text]} { return {} }
    set out {}
    if {[regexp {"clockOffsetNs"\s*:\s*(-?[0-9]+)[\s,\}]} $text -> offset]} { dict set out offsetNs $offset }
    set levels {}
    if {[regexp {"interruptLevels"\s*:\s*\{([^\}]*)\}} $text -> body]} {
        foreach {- level name} [regexp -all -inline {"([0-9]+)"\s*:\s*"((?:[^"\\]|\\.)*)"} $body] {
            # JSON's escapes are Tcl's backslash escapes; nothing else is substituted.
            lappend levels $level [subst -nocommands -novariables $name]
        }
    }
    dict set out levels $levels
    return $out
}

# The label of a row: the context's name, with the level's name from the
# manifest for an interrupt level.
proc ::ztview::rowLabel {key name kind} {
    variable log
    if {$kind ne "interrupt" || ![info exists log($key,manifest)]} { return $name }
    if {![regexp {^int([0-9]+)$} $name -> level]} { return $name }
    set levels [dict get $log($key,manifest) levels]
    if {![dict exists $levels $level]} { return $name }
    return "$name [dict get $levels $level]"
}

# The epoch offset of tick 0 in ns, from the first log that has a manifest; "".
proc ::ztview::wallOffset {} {
    variable logs
    variable log
    foreach key $logs {
        if {[info exists log($key,manifest)] && [dict exists $log($key,manifest) offsetNs]} {
            return [dict get $log($key,manifest) offsetNs]
        }
    }
    return ""
}

# Time t of the logs as wall-clock time (UTC), to digits decimals of the
# second: whole nanoseconds are added as integers, so no digit is lost.
proc ::ztview::wallText {t digits {date 0}} {
    set offset [wallOffset]
    if {$offset eq ""} { return "" }
    set total [expr {$offset + entier(round($t * 1e9))}]
    set seconds [expr {$total / 1000000000}]
    set ns [expr {$total % 1000000000}]
    set text [clock format $seconds -format [expr {$date ? "%Y-%m-%d %H:%M:%S" : "%H:%M:%S"}] -gmt 1]
    if {$digits > 0} { append text . [string range [format %09d $ns] 0 [expr {min(9, $digits) - 1}]] }
    return $text
}

proc ::ztview::wallToggle {} {
    variable wall
    if {$wall && [wallOffset] eq ""} {
        set wall 0
        status "No wall-clock time: no log comes from an import with a manifest"
    }
    redrawSoon
}
