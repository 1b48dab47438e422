# ztview: which rows show and in what order. The row filter (a name
# pattern, the kinds shown, contexts with no events in view, deleted tasks)
# and the sort (the event base's order, name, priority, busiest in view)
# make ::ztview::rows out of each log's contexts; each log keeps its header
# row on top of its own rows, and a context's values row (analyses.tcl)
# stays right under it.

namespace eval ::ztview {
    variable filter         ;# the row filter and the sort
    array set filter {pattern {} task 1 interrupt 1 idle 1 active 0 deleted 0 sort order}
    variable sortNames {order "context order" name "name" priority "priority" busiest "busiest in view"}
}

# The words of the filter that depend on the visible range.
proc ::ztview::rowsFollowView {} {
    variable filter
    expr {$filter(active) || $filter(deleted) || $filter(sort) eq "busiest"}
}

# Rebuilds the rows of every log from its timeline's contexts.
proc ::ztview::refreshRows {} {
    variable logs
    variable log
    foreach key $logs { set log($key,contexts) [$log($key,tl) contexts] }
    rowsApply
}

# The rows by the filter and the sort, from each log's contexts as last read.
proc ::ztview::rowsApply {} {
    variable logs
    variable log
    variable rows
    variable filter
    variable view
    variable selected
    # The selected row stays in view when it was.
    set keep -1
    if {[llength $selected]} {
        set r [rowOfContext [lindex $selected 0] [lindex $selected 1]]
        if {$r >= $view(top) && $r < $view(top) + [visibleRows]} { set keep [expr {$r - $view(top)}] }
    }
    set pattern [string trim $filter(pattern)]
    # A pattern without wildcards matches anywhere in the name.
    if {$pattern ne "" && ![regexp {[*?\[]} $pattern]} { set pattern *$pattern* }
    set out {}
    foreach key $logs {
        lappend out [list $key {} [logName $key] {} header]
        array unset act
        if {$filter(active) || $filter(sort) eq "busiest"} {
            foreach {id n seconds} [$log($key,tl) activity $view(t0) $view(t1)] { set act($id) [list $n $seconds] }
        }
        set mine {}
        foreach c $log($key,contexts) {
            lassign $c id name tid priority processor events kind
            if {$kind eq "computed"} { continue }
            if {[info exists filter($kind)] && !$filter($kind)} { continue }
            if {$pattern ne "" && ![string match -nocase $pattern $name]} { continue }
            if {$filter(active) && [info exists act($id)] && [lindex $act($id) 0] == 0} { continue }
            if {$filter(deleted) && $kind eq "task" && [$log($key,tl) state $id $view(t0)] eq "deleted"} { continue }
            set busy [expr {[info exists act($id)] ? $act($id) : {0 0}}]
            lappend mine [list $key $id $name $priority $kind [lindex $busy 1] [lindex $busy 0]]
        }
        switch -- $filter(sort) {
            name { set mine [lsort -dictionary -index 2 $mine] }
            priority { set mine [lsort -integer -index 3 $mine] }
        }
        if {$filter(sort) eq "busiest"} {
            # By the seconds run in view, then by events: stable sorts, last key first.
            set mine [lsort -real -decreasing -index 5 [lsort -integer -decreasing -index 6 $mine]]
        }
        foreach row $mine {
            lappend out [lrange $row 0 4]
            # A values row (of a few rows' height) right under its context.
            lappend out {*}[valuesRows $key [lindex $row 1] [lindex $row 2]]
        }
    }
    set rows $out
    set n [llength $rows]
    set visible [visibleRows]
    if {$keep >= 0} {
        set r [rowOfContext [lindex $selected 0] [lindex $selected 1]]
        if {$r >= 0} { set view(top) [expr {max(0, $r - $keep)}] }
    }
    if {$view(top) > max(0, $n - $visible)} { set view(top) [expr {max(0, $n - $visible)}] }
    rowsCount
    redrawSoon
}

# What the filter leaves: "N of M rows" beside it.
proc ::ztview::rowsCount {} {
    variable rows
    variable logs
    variable log
    if {![winfo exists .fb.count]} { return }
    set all 0
    foreach key $logs {
        foreach c $log($key,contexts) { if {[lindex $c 6] ne "computed"} { incr all } }
    }
    set shown [llength [lsearch -all -index 4 -not -regexp $rows {^(header|values)$}]]
    .fb.count configure -text [expr {$shown == $all ? "$all rows" : "$shown of $all rows"}]
}

# The filter or the sort changed: the rows again, shortly (typing a pattern
# does not redo them at every key).
proc ::ztview::rowsSoon {} {
    variable pending
    if {![info exists pending(rows)]} { set pending(rows) {} }
    after cancel $pending(rows)
    set pending(rows) [after 120 ::ztview::rowsApply]
}

# The name a log goes by in headers, the graph's legend and details.
proc ::ztview::logName {key} {
    variable log
    file tail $log($key,file)
}

# The row of a context: its index in ::ztview::rows, or -1 (filtered out).
proc ::ztview::rowOfContext {key id} {
    variable rows
    set r 0
    foreach row $rows {
        if {[lindex $row 0] eq $key && [lindex $row 1] eq $id} { return $r }
        incr r
    }
    return -1
}

# Scrolls the rows so that row r is in view (in the middle when it was not).
proc ::ztview::revealRow {r} {
    variable view
    variable rows
    if {$r < 0} { return }
    set visible [visibleRows]
    if {$r >= $view(top) && $r < $view(top) + $visible} { return }
    set top [expr {max(0, min($r - $visible / 2, [llength $rows] - $visible))}]
    set view(top) $top
    redrawSoon
}

proc ::ztview::buildFilterBar {} {
    variable sortNames
    ttk::frame .fb
    ttk::label .fb.l -text "Rows:"
    ttk::entry .fb.pattern -width 10 -textvariable ::ztview::filter(pattern)
    bind .fb.pattern <KeyRelease> ::ztview::rowsSoon
    foreach {kind label} {task Tasks interrupt Interrupts idle Idle} {
        ttk::checkbutton .fb.$kind -text $label -variable ::ztview::filter($kind) -command ::ztview::rowsSoon
    }
    ttk::checkbutton .fb.active -text "Events in view" -variable ::ztview::filter(active) -command ::ztview::rowsSoon
    ttk::checkbutton .fb.deleted -text "Hide deleted" -variable ::ztview::filter(deleted) -command ::ztview::rowsSoon
    ttk::label .fb.sl -text "Sort:"
    set labels {}
    foreach {word label} $sortNames { lappend labels $label }
    ttk::combobox .fb.sort -width 12 -state readonly -values $labels
    .fb.sort set [dict get $sortNames order]
    bind .fb.sort <<ComboboxSelected>> ::ztview::sortChosen
    ttk::label .fb.count -text "" -foreground #606060
    ttk::separator .fb.s1 -orient vertical
    ttk::label .fb.fl -text "Find:"
    ttk::combobox .fb.kind -width 6 -state readonly -values {type object text} -textvariable ::ztview::search(kind)
    ttk::entry .fb.find -width 12 -textvariable ::ztview::search(value)
    ttk::button .fb.prev -text "\u25c0" -width 2 -command {::ztview::findStep prev}
    ttk::button .fb.next -text "\u25b6" -width 2 -command {::ztview::findStep next}
    bind .fb.find <Return> {::ztview::findStep next}
    bind .fb.find <Shift-Return> {::ztview::findStep prev}
    bind .fb.find <Escape> {::ztview::findCancel; focus .pw.top.rows}
    # What the markers measure, in the toolbar above, which has room.
    ttk::label .tb.marks -text "" -foreground #1050b0
    pack .tb.marks -side left -padx 8
    pack .fb.l .fb.pattern .fb.task .fb.interrupt .fb.idle .fb.active .fb.deleted .fb.sl .fb.sort .fb.count \
        .fb.s1 .fb.fl .fb.kind .fb.find .fb.prev .fb.next -side left -padx 2 -pady 2 -fill y
    pack .fb -side top -fill x
}

proc ::ztview::sortChosen {} {
    variable filter
    variable sortNames
    set label [.fb.sort get]
    foreach {word text} $sortNames { if {$text eq $label} { set filter(sort) $word } }
    rowsApply
}

# Sets the sort by its word (order, name, priority, busiest).
proc ::ztview::sortBy {word} {
    variable filter
    variable sortNames
    set filter(sort) $word
    .fb.sort set [dict get $sortNames $word]
    rowsApply
}
