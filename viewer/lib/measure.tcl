# ztview: measuring and finding. Two markers and what lies between them
# (time and events), the stretch of a row under a click (its start, end and
# length), the parameters of an event by name, the search for events (of a
# type, on a kernel object, holding a text) with next and previous, and the
# event list following the cursor.

namespace eval ::ztview {
    variable markers {}     ;# up to two times
    variable measured {}    ;# {from to seconds events} between the markers
    variable search         ;# kind value busy generation: the event search
    array set search {kind text value {} busy 0 generation 0 result {}}
    variable following 0    ;# the list is being moved to the cursor's event
}

# --- markers ------------------------------------------------------------------------

# A click on the time axis sets a marker; a second one measures; a third
# starts again.
proc ::ztview::markerAdd {t} {
    variable markers
    if {[llength $markers] >= 2} { set markers {} }
    lappend markers $t
    measure
    redrawSoon
}

proc ::ztview::markersClear {} {
    variable markers {}
    variable measured {}
    measure
    redrawSoon
}

# The delta between the markers: seconds, and the events of every log in
# [from, to] (both ends in).
proc ::ztview::measure {} {
    variable markers
    variable measured
    variable logs
    variable log
    set measured {}
    set text ""
    if {[llength $markers] == 1} {
        set text "Marker A [formatTime [lindex $markers 0]]: click the axis for B"
    } elseif {[llength $markers] == 2} {
        set a [tcl::mathfunc::min {*}$markers]
        set b [tcl::mathfunc::max {*}$markers]
        set events 0
        foreach key $logs {
            foreach {id n seconds} [$log($key,tl) activity $a $b] { incr events $n }
        }
        set measured [list $a $b [expr {$b - $a}] $events]
        set text "\u0394 [formatTime [expr {$b - $a}]], $events events (A [formatTime [lindex $markers 0]], B [formatTime [lindex $markers 1]])"
    }
    if {[winfo exists .tb.marks]} { .tb.marks configure -text $text }
}

proc ::ztview::drawMarkers {} {
    variable markers
    variable colors
    set cv .pw.top.rows
    set ax .pw.top.axis
    $cv delete marker
    $ax delete marker
    if {![llength $markers]} { return }
    set h [winfo height $cv]
    if {[llength $markers] == 2} {
        set xa [xOf [lindex $markers 0]]
        set xb [xOf [lindex $markers 1]]
        $ax create rectangle $xa 21 $xb 29 -fill #cfe0ff -outline "" -tags marker
        $ax lower marker
        set mid [expr {($xa + $xb) / 2.0}]
        variable measured
        set label "\u0394 [formatTime [lindex $measured 2]], [lindex $measured 3] events"
        set id [$cv create text $mid 4 -anchor n -text $label -fill $colors(marker) -font TkSmallCaptionFont \
                    -tags marker]
        lassign [$cv bbox $id] x0 y0 x1 y1
        $cv create rectangle [expr {$x0 - 3}] $y0 [expr {$x1 + 3}] $y1 -fill white -outline $colors(marker) \
            -tags marker
        $cv raise $id
    }
    foreach t $markers label {A B} {
        if {$t eq ""} { continue }
        set x [xOf $t]
        $cv create line $x 0 $x $h -fill $colors(marker) -dash {6 3} -width 1 -tags marker
        $ax create text [expr {$x + 3}] 24 -text $label -anchor w -fill $colors(marker) \
            -font TkSmallCaptionFont -tags marker
    }
}

# --- the stretch under a click --------------------------------------------------------

# The whole stretch of the row's state at time t: {from to state}, or {}
# where the row has no state. A stretch a pixel long or more is exact in a
# "stretches" answer; the range is widened until the stretch lies inside it,
# then each end is looked at closer until it is exact.
proc ::ztview::stretchAt {key id t} {
    variable log
    variable view
    set tl $log($key,tl)
    lassign [extent] lo hi
    set d [expr {max($view(t1) - $view(t0), 1e-9)}]
    while {1} {
        set a [expr {$t - $d}]
        set b [expr {$t + $d}]
        set found {}
        foreach {f e s} [$tl stretches $id $a $b 2000] {
            if {$f <= $t && $t < $e} { set found [list $f $e $s]; break }
        }
        if {$found eq ""} { return {} }
        lassign $found f e s
        if {($f > $a || $a <= $lo) && ($e < $b || $b >= $hi)} { break }
        set d [expr {$d * 32}]
    }
    # Each end is within a pixel of the range: closer looks until exact.
    set r [expr {2.0 * $d / 2000}]
    foreach edge {from to} {
        set x [expr {$edge eq "from" ? $f : $e}]
        if {($edge eq "from" && $x <= $lo) || ($edge eq "to" && $x >= $hi)} { continue }
        for {set w $r} {$w > 1e-10} {set w [expr {$w / 500.0}]} {
            # A time surely inside the stretch, a little past the edge.
            set inside [expr {$edge eq "from" ? min($x + $w, $t) : max($x - $w, $t)}]
            foreach {f2 e2 s2} [$tl stretches $id [expr {$x - $w}] [expr {$x + $w}] 2000] {
                if {$s2 eq $s && $f2 <= $inside && $inside <= $e2} {
                    set x [expr {$edge eq "from" ? $f2 : $e2}]
                    break
                }
            }
        }
        if {$edge eq "from"} { set f $x } else { set e $x }
    }
    list $f $e $s
}

# --- the parameters of an event ----------------------------------------------------

# "name = value" lines of the event's parameters, as the dictionary names
# them; empty when its type has none.
proc ::ztview::paramLines {key id index type} {
    variable log
    set n 0
    if {[info exists ::ztEventInfo($type,nArgs)]} { set n $::ztEventInfo($type,nArgs) }
    if {$type >= 40000} { set n 3 }
    set out {}
    set width 0
    set pairs {}
    for {set i 1} {$i <= min($n, 7)} {incr i} {
        set text [lindex [$log($key,tl) event $id $index %$i] 3]
        set eq [string first = $text]
        if {$eq < 0} { continue }
        lappend pairs [string range $text 0 [expr {$eq - 1}]] [string range $text [expr {$eq + 1}] end]
        set width [expr {max($width, $eq)}]
    }
    foreach {name value} $pairs { lappend out [format "%-*s = %s" $width $name $value] }
    return $out
}

# --- finding events --------------------------------------------------------------------

# What the search looks for, as the timeline's find takes it: {kind value},
# or an error text.
proc ::ztview::findWanted {} {
    variable search
    set value [string trim $search(value)]
    switch -- $search(kind) {
        type {
            set type [eventType $value]
            if {$type eq ""} { return [list error "Unknown event type: $value"] }
            return [list type $type]
        }
        object {
            if {![string is wideinteger -strict $value] || $value < 0 || $value > 0xffffffff} {
                return [list error "Not an object id: $value"]
            }
            return [list object [expr {$value}]]
        }
        default { return [list text $value] }
    }
}

# The next or previous matching event from the cursor (from the view's start
# or end while there is none), in all logs; the search goes on from the event
# loop a stretch of time at a time, so a search over a long log can be
# stopped (Escape, or another search).
proc ::ztview::findStep {direction} {
    variable search
    variable cursor
    variable logs
    variable view
    if {![llength $logs]} { return }
    findCancel
    lassign [findWanted] kind value
    if {$kind eq "error"} {
        status $value
        set search(result) {}
        return
    }
    set generation [incr search(generation)]
    set search(busy) 1
    set search(result) {}
    # Each log's start: the cursor's event in its own log, its time elsewhere.
    set starts {}
    set t [expr {$direction eq "next" ? $view(t0) : $view(t1)}]
    if {$cursor(time) ne ""} { set t $cursor(time) }
    foreach key $logs {
        if {$key eq $cursor(key) && $cursor(id) ne "" && $cursor(index) ne ""} {
            dict set starts $key [list $cursor(id) $cursor(index)]
        } else {
            dict set starts $key [list -1 $t]
        }
    }
    set span [expr {max(($view(t1) - $view(t0)) / 4.0, 1e-6)}]
    after idle [list ::ztview::findSlice $generation $direction $kind $value $starts $t $span 1]
}

proc ::ztview::findCancel {} {
    variable search
    if {$search(busy)} {
        incr search(generation)
        set search(busy) 0
        status "Search stopped"
    }
}

# One stretch [from, from + span] (backwards: [from - span, from]) of every
# log; the nearest match ends the search, else the next stretch follows.
proc ::ztview::findSlice {generation direction kind value starts from span {first 0}} {
    variable search
    variable log
    variable logs
    if {$generation != $search(generation)} { return }
    lassign [extent] lo hi
    set forward [expr {$direction eq "next"}]
    set limit [expr {$forward ? $from + $span : $from - $span}]
    set started [clock milliseconds]
    set best {}
    foreach key $logs {
        if {![info exists log($key,tl)]} { continue }
        lassign [dict get $starts $key] id index
        set at [$log($key,tl) find $id $index $direction $kind $value $limit]
        # A log searched from a time (not the cursor's event) may answer an
        # event at exactly the cursor's time in a log that comes before the
        # cursor's (next) or after it (prev): those were visited already.
        while {$first && [llength $at] && $id == -1 && [lindex $at 2] == $from && ![findAfterCursor $key $direction]} {
            set at [$log($key,tl) find {*}[lrange $at 0 1] $direction $kind $value $limit]
        }
        if {![llength $at]} { continue }
        set t [lindex $at 2]
        if {$best eq "" || ($forward ? $t < [lindex $best 3] : $t > [lindex $best 3])} {
            set best [list $key {*}$at]
        }
    }
    if {$best ne ""} {
        set search(busy) 0
        set search(result) $best
        lassign $best key id index t
        goToEvent $key $id $index
        status "Found at [formatTime $t]: [lindex [$log($key,tl) event $id $index] 3]"
        return
    }
    if {($forward && $limit >= $hi) || (!$forward && $limit <= $lo)} {
        set search(busy) 0
        set search(result) {}
        status "No [expr {$forward ? "later" : "earlier"}] event with $kind [string trim $search(value)]"
        return
    }
    # Each stretch takes about as long as the last one did.
    set took [expr {[clock milliseconds] - $started}]
    if {$took < 30} { set span [expr {$span * 4}] } elseif {$took > 120} { set span [expr {$span / 2}] }
    # Every log goes on from the limit (an event at it was looked at, and
    # did not match).
    foreach key $logs { dict set starts $key [list -1 $limit] }
    status "Searching at [formatTime $limit] ... (Escape stops)"
    after 1 [list ::ztview::findSlice $generation $direction $kind $value $starts $limit $span]
}

# Whether a log's events at the cursor's time come after the cursor's own
# event (next) or before it (prev): logs are ordered as they were opened.
proc ::ztview::findAfterCursor {key direction} {
    variable cursor
    variable logs
    set mine [lsearch $logs $key]
    set theirs [lsearch $logs $cursor(key)]
    if {$theirs < 0} { return 1 }
    expr {$direction eq "next" ? $mine > $theirs : $mine < $theirs}
}

# The cursor on an event: details, its row in view, the view around it and
# the event list on it.
proc ::ztview::goToEvent {key id index} {
    variable log
    variable rows
    lassign [$log($key,tl) event $id $index] t
    set name [lindex [lsearch -inline -index 0 $log($key,contexts) $id] 1]
    setCursor $key $t $name $id $index
    showDetails $key $id $index
    revealRow [rowOfContext $key $id]
    follow $t
    listFollow
}

# --- the event list follows the cursor ------------------------------------------------------

# Selects the cursor's event in the event list, filling the list from the
# view's start (of the cursor's log) up to it when needed.
proc ::ztview::listFollow {} {
    variable cursor
    variable listState
    variable following
    set tree .pw.bottom.l.tree
    if {$cursor(time) eq "" || $cursor(key) eq ""} { return }
    if {$listState(key) ne $cursor(key) || $listState(cursor) eq ""} { listFill $cursor(key) }
    set item [listItemOf $cursor(time) $cursor(ctx) $cursor(text)]
    # More of the list, a few hundred events at a time, up to the cursor.
    set rounds 0
    while {$item eq "" && $listState(more) && [incr rounds] <= 50} {
        set last [lindex [$tree children {}] end]
        if {$last ne "" && [listTimeOf $last] > $cursor(time)} { break }
        listAppend 0 200
        set item [listItemOf $cursor(time) $cursor(ctx) $cursor(text)]
    }
    if {$item eq ""} { return }
    set following 1
    $tree selection set $item
    $tree see $item
    update idletasks
    set following 0
}

proc ::ztview::listTimeOf {item} {
    string range [lindex [.pw.bottom.l.tree item $item -tags] 0] 1 end
}

# The list's item of the event at time t of context name with that text, or "".
proc ::ztview::listItemOf {t name text} {
    set tree .pw.bottom.l.tree
    foreach item [$tree tag has t$t] {
        lassign [$tree item $item -values] - iname - itext
        if {$iname eq $name && $itext eq $text} { return $item }
    }
    return ""
}
