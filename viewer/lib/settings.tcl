# ztview: what it remembers between runs (window size, the last directory,
# recent files) in a small settings file under $XDG_CONFIG_HOME (else
# ~/.config), the keys window, and the report of a load that went wrong.
#
# The settings file is lines of two list elements, a key and its value; it
# is read as data (never evaluated), and written whole into a temporary file
# beside it that is then renamed over it.

namespace eval ::ztview {
    variable settings
    array set settings {geometry {} lastDir {} recent {}}
    variable recentMax 8
    variable problems {}    ;# the load report's lines: {file severity text}
}

proc ::ztview::settingsFile {} {
    set dir ""
    if {[info exists ::env(XDG_CONFIG_HOME)] && [file pathtype $::env(XDG_CONFIG_HOME)] eq "absolute"} {
        set dir $::env(XDG_CONFIG_HOME)
    } elseif {[info exists ::env(HOME)] && $::env(HOME) ne ""} {
        set dir [file join $::env(HOME) .config]
    } else {
        return ""
    }
    file join $dir ztview settings
}

proc ::ztview::settingsLoad {} {
    variable settings
    set file [settingsFile]
    if {$file eq "" || ![file isfile $file]} { return }
    if {[catch {
        set f [open $file r]
        fconfigure $f -encoding utf-8
        set text [read $f 65536]
        close $f
    }]} { return }
    foreach line [split $text \n] {
        if {[catch {llength $line} n] || $n != 2} { continue }
        lassign $line key value
        switch -- $key {
            geometry { if {[regexp {^[0-9]{2,5}x[0-9]{2,5}$} $value]} { set settings(geometry) $value } }
            lastDir { set settings(lastDir) $value }
            recent {
                if {[catch {llength $value}]} { continue }
                set settings(recent) {}
                foreach f [lrange $value 0 15] {
                    if {[file pathtype $f] eq "absolute"} { lappend settings(recent) $f }
                }
            }
        }
    }
}

proc ::ztview::settingsSave {} {
    variable settings
    set file [settingsFile]
    if {$file eq ""} { return }
    if {[winfo exists .] && [winfo ismapped .]} {
        regexp {^([0-9]+x[0-9]+)} [wm geometry .] -> settings(geometry)
    }
    set text ""
    foreach key {geometry lastDir recent} { append text [list $key $settings($key)] \n }
    if {[catch {
        file mkdir [file dirname $file]
        set target [ztOutputPath $file]
        set temporary $target.[pid].tmp
        set f [open $temporary {WRONLY CREAT TRUNC} 0600]
        fconfigure $f -encoding utf-8
        puts -nonewline $f $text
        close $f
        file rename -force $temporary $target
    } message]} {
        catch {file delete $temporary}
        status "Settings not saved: $message"
    }
}

# A file opened: first among the recent ones, its directory the next start.
proc ::ztview::recentAdd {file} {
    variable settings
    variable recentMax
    set file [file normalize $file]
    set settings(recent) [lrange [linsert [lsearch -all -inline -not -exact $settings(recent) $file] 0 $file] \
                              0 [expr {$recentMax - 1}]]
    set settings(lastDir) [file dirname $file]
    recentMenu
    settingsSave
}

proc ::ztview::recentMenu {} {
    variable settings
    set m .menu.file.recent
    if {![winfo exists $m]} { return }
    $m delete 0 end
    if {![llength $settings(recent)]} {
        $m add command -label "(none)" -state disabled
        return
    }
    set i 1
    foreach file $settings(recent) {
        $m add command -label "$i [file tail $file]  ([file dirname $file])" -underline 0 \
            -command [list ::ztview::openFile $file]
        incr i
    }
}

# --- keys ------------------------------------------------------------------------------

proc ::ztview::keyList {} {
    return {
        "?  F1"             "this list of keys"
        "Ctrl+O"            "open logs"
        "Ctrl+F"            "find events (type, object or text)"
        "Return  Shift+Return" "in the find box: next, previous match"
        "Escape"            "stop a search; clear the markers"
        "n  p"              "next, previous event (within the locks)"
        "+  -  f"           "zoom in, out, fit"
        "wheel"             "zoom at the pointer"
        "Left  Right"       "pan"
        "Home  End"         "to the start, the end of the logs"
        "Up  Down  PgUp  PgDn" "scroll the rows"
        "m"                 "a marker at the cursor"
        "click the time axis" "a marker; a second one measures time and events between"
        "drag the time axis, Shift+drag, right drag" "zoom to the range"
        "click a row"       "the event there, or the stretch of its state"
        "Ctrl+Q"            "quit"
    }
}

proc ::ztview::keysWindow {} {
    set w .keys
    if {[winfo exists $w]} { raise $w; return }
    toplevel $w
    wm title $w "ztview keys"
    text $w.text -width 70 -height 18 -font TkDefaultFont -relief flat -background [ttk::style lookup . -background]
    $w.text tag configure key -font TkFixedFont
    foreach {keys what} [keyList] {
        $w.text insert end [format "%-26s" $keys] key "$what\n"
    }
    $w.text configure -state disabled
    ttk::button $w.close -text Close -command [list destroy $w]
    pack $w.text -fill both -expand 1 -padx 8 -pady 8
    pack $w.close -pady 6
    bind $w <Escape> [list destroy $w]
    bind $w <Key-question> [list destroy $w]
}

# --- the load report -------------------------------------------------------------------------

# Lines of what went wrong (error) or may be wrong (warning) with a log,
# shown in the status line and in a window that stays until closed.
proc ::ztview::problem {file severity text} {
    variable problems
    lappend problems [list $file $severity $text]
    status "[file tail $file]: $text"
    set w .problems
    if {![winfo exists $w]} {
        toplevel $w
        wm title $w "Load report"
        text $w.text -width 80 -height 8 -wrap word -font TkDefaultFont
        $w.text tag configure error -foreground #b00000
        $w.text tag configure warning -foreground #905000
        ttk::button $w.close -text Close -command [list destroy $w]
        pack $w.text -fill both -expand 1 -padx 6 -pady 6
        pack $w.close -pady 4
        bind $w <Escape> [list destroy $w]
        # Over the lower part of the main window, clear of its toolbars.
        wm transient $w .
        if {[winfo ismapped .]} {
            wm geometry $w +[expr {[winfo rootx .] + 80}]+[expr {[winfo rooty .] + max(120, [winfo height .] - 260)}]
        }
    }
    $w.text configure -state normal
    $w.text insert end "$file: " {} "$severity: " $severity "$text\n"
    $w.text configure -state disabled
}

proc ::ztview::problemsText {} {
    if {![winfo exists .problems]} { return "" }
    .problems.text get 1.0 end-1c
}

# Before a load: what the system says of a path that is no log at all.
proc ::ztview::fileProblem {file} {
    if {![file exists $file]} { return "no such file" }
    if {[file isdirectory $file]} { return "is a directory" }
    if {![file readable $file]} { return "cannot be read (permission denied)" }
    if {[file size $file] == 0} { return "empty file, not an event log" }
    return ""
}

# After a load: the report's errors (not an event log) and warnings (cut
# off inside a record, records the kernel would not make): 0 when the log
# is no event log.
proc ::ztview::reportCheck {file eb} {
    set r [$eb report]
    if {![dict get $r eventLog] || ![llength [$eb names]]} {
        problem $file error "not an event log"
        return 0
    }
    if {[dict get $r cutOff]} {
        problem $file warning "cut off inside a record at byte [dict get $r wholeBytes] (of [dict get $r bytes]): the events before it are shown"
    }
    if {[dict get $r kernelErrors] > 0} {
        problem $file warning "[dict get $r kernelErrors] records made no sense to the kernel"
    }
    return 1
}
