# ztview: drawing the rows, the time axis, the cursor, the CPU-load graph,
# the legend, and filling the event list. Only visible rows are drawn; each
# costs one "draw" call of its log's timeline and one canvas item per kind.

namespace eval ::ztview {
    variable pending
    array set pending {redraw 0 cpu {} list {}}
    variable lastDraw 0.0   ;# milliseconds the last redraw took
}

proc ::ztview::redrawSoon {} {
    variable pending
    if {$pending(redraw)} { return }
    set pending(redraw) 1
    after idle ::ztview::redraw
}

proc ::ztview::redraw {} {
    variable pending
    variable view
    variable rows
    variable rowH
    variable log
    variable colors
    variable selected
    variable lastDraw
    set pending(redraw) 0
    set started [clock microseconds]
    set cv .pw.top.rows
    set lb .pw.top.labels
    $cv delete all
    $lb delete all
    set W [width]
    set visible [visibleRows]
    set n [llength $rows]
    if {$view(top) > max(0, $n - $visible)} { set view(top) [expr {max(0, $n - $visible)}] }
    set last [expr {min($n, $view(top) + $visible + 1)}]
    gridLines $cv [winfo height $cv]
    for {set r $view(top)} {$r < $last} {incr r} {
        set y [expr {($r - $view(top)) * $rowH}]
        lassign [lindex $rows $r] key id name priority kind
        if {$kind eq "values"} {
            # A values row spans its rows: drawn from its first (or from the
            # top one, when its first is scrolled away). Its place in the
            # row is in the priority's field.
            if {$priority == 0 || $r == $view(top)} {
                valuesDraw $cv $lb $key $id $name [expr {$y - $priority * $rowH}] \
                    [expr {$::ztview::anValuesSlots * $rowH}] $W
            }
            continue
        }
        if {$kind eq "header"} {
            $cv create rectangle 0 $y $W [expr {$y + $rowH}] -fill $colors(header) -outline "" -tags header
            $lb create rectangle 0 $y 400 [expr {$y + $rowH}] -fill $colors(header) -outline ""
            $lb create text 6 [expr {$y + $rowH / 2}] -text $name -anchor w -font TkHeadingFont
            continue
        }
        if {[llength $selected] && [lindex $selected 0] eq $key && [lindex $selected 1] eq $id} {
            $cv create rectangle 0 $y $W [expr {$y + $rowH}] -fill #fff6d0 -outline "" -tags selected
            $lb create rectangle 0 $y 400 [expr {$y + $rowH}] -fill #fff6d0 -outline ""
        }
        $lb create text 6 [expr {$y + $rowH / 2}] -text [rowLabel $key $name $kind] -anchor w -font TkDefaultFont
        $lb create text 184 [expr {$y + $rowH / 2}] -text $priority -anchor e -font TkSmallCaptionFont \
            -fill #505050
        $cv create line 0 [expr {$y + $rowH - 0.5}] $W [expr {$y + $rowH - 0.5}] -fill #f0f0f0
        drawRow $cv $r $key $id $kind $y $W
    }
    analysesDraw $cv
    drawCursor
    drawAxis
    drawMarkers
    updateScrollbars
    set lastDraw [expr {([clock microseconds] - $started) / 1000.0}]
}

# One row: the kinds its timeline gives, in an order that puts the running
# bars above the states and the events' marks on top.
proc ::ztview::drawRow {cv r key id kind y W} {
    variable log
    variable view
    variable colors
    variable rowH
    set d [$log($key,tl) draw $id $view(t0) $view(t1) $W [expr {$y + 3}] [expr {$y + $rowH - 3}]]
    set interrupt [expr {$kind eq "interrupt"}]
    foreach part {load ready pended delayed suspended deleted running density0 density1 density2 density3 marks} {
        if {![dict exists $d $part]} { continue }
        set color $colors($part)
        if {$interrupt && $part eq "running"} { set color $colors(interrupt) }
        if {$interrupt && $part eq "load"} { set color $colors(iload) }
        $cv create polygon [dict get $d $part] -fill $color -outline "" -tags [list r$r $part]
    }
}

proc ::ztview::drawCursor {} {
    variable cursor
    variable colors
    variable view
    variable rowH
    set cv .pw.top.rows
    $cv delete cursor
    if {$cursor(time) eq ""} { return }
    set x [xOf $cursor(time)]
    $cv create line $x 0 $x [winfo height $cv] -fill $colors(cursor) -width 1 -tags cursor
    # The cursor's event on its row: a ring around the tick.
    if {$cursor(id) ne ""} {
        set r [rowOfContext $cursor(key) $cursor(id)]
        if {$r >= $view(top) && $r < $view(top) + [visibleRows] + 1} {
            set y [expr {($r - $view(top)) * $rowH + $rowH / 2.0}]
            $cv create oval [expr {$x - 5}] [expr {$y - 5}] [expr {$x + 5}] [expr {$y + 5}] \
                -outline $colors(cursor) -width 2 -tags [list cursor cursorEvent]
        }
    }
}

proc ::ztview::gridLines {cv h} {
    variable colors
    foreach {x label} [ticks] {
        $cv create line $x 0 $x $h -fill $colors(grid) -tags grid
    }
}

# --- the time axis ----------------------------------------------------------------------

# Ticks of the visible range: {x label ...}, a readable step (1, 2 or 5 times
# a power of ten) about every 110 pixels, labelled in s, ms, µs or ns.
proc ::ztview::ticks {} {
    variable view
    set W [width]
    set span [expr {$view(t1) - $view(t0)}]
    if {!($span > 0)} { return {} }
    set raw [expr {$span * 110.0 / $W}]
    set p [expr {pow(10, floor(log10($raw)))}]
    foreach m {1 2 5 10} {
        set step [expr {$m * $p}]
        if {$step >= $raw} { break }
    }
    # The unit of the times shown (20.4535 s, not 20453500 µs), as many
    # decimals as the step needs.
    lassign [unitFor [expr {max(abs($view(t0)), abs($view(t1)), $step)}]] unit scale
    set digits [expr {max(0, int(ceil(-log10($step * $scale) - 1e-9)))}]
    # Wall-clock labels: as many decimals of the second as the step needs.
    variable wall
    set wallDigits [expr {$wall && [wallOffset] ne "" ? max(0, int(ceil(-log10($step) - 1e-9))) : -1}]
    set out {}
    set k [expr {entier(ceil($view(t0) / $step))}]
    for {set t [expr {$k * $step}]} {$t <= $view(t1)} {set t [expr {[incr k] * $step}]} {
        if {$wallDigits >= 0} {
            lappend out [xOf $t] [wallText $t $wallDigits]
        } else {
            lappend out [xOf $t] [format "%.${digits}f %s" [expr {$t * $scale}] $unit]
        }
    }
    return $out
}

proc ::ztview::unitFor {seconds} {
    set a [expr {abs($seconds)}]
    if {$a >= 1.0} { return {s 1.0} }
    if {$a >= 1e-3} { return {ms 1e3} }
    if {$a >= 1e-6} { return [list \u00b5s 1e6] }
    return {ns 1e9}
}

proc ::ztview::formatTime {t} {
    if {$t == 0} { return "0 s" }
    lassign [unitFor $t] unit scale
    format "%.9g %s" [expr {$t * $scale}] $unit
}

proc ::ztview::drawAxis {} {
    set ax .pw.top.axis
    $ax delete all
    set W [width]
    $ax create line 0 29 $W 29 -fill #808080
    foreach {x label} [ticks] {
        $ax create line $x 20 $x 29 -fill #404040
        # Labels at the edges stay whole.
        set half [expr {[font measure TkSmallCaptionFont $label] / 2 + 2}]
        set at [expr {max($half, min($W - $half, $x))}]
        $ax create text $at 12 -text $label -font TkSmallCaptionFont -fill #202020 -tags tick
    }
}

proc ::ztview::drawLegend {c} {
    variable colors
    set x 4
    foreach {part label} {running running interrupt interrupt ready ready pended pended delayed delayed
                          suspended suspended deleted deleted density2 events} {
        set y0 [expr {$part in {running interrupt} ? 3 : 6}]
        set y1 [expr {$part in {running interrupt} ? 15 : 12}]
        $c create rectangle $x $y0 [expr {$x + 14}] $y1 -fill $colors($part) -outline ""
        set id [$c create text [expr {$x + 18}] 9 -text $label -anchor w -font TkSmallCaptionFont]
        set x [expr {[lindex [$c bbox $id] 2] + 10}]
    }
    $c configure -width $x
}

proc ::ztview::updateScrollbars {} {
    variable view
    variable rows
    lassign [extent] lo hi
    set full [expr {$hi - $lo}]
    set a [expr {max(0.0, ($view(t0) - $lo) / $full)}]
    set b [expr {min(1.0, ($view(t1) - $lo) / $full)}]
    .pw.top.hs set $a $b
    set n [llength $rows]
    if {$n == 0} {
        .pw.top.vs set 0 1
    } else {
        .pw.top.vs set [expr {double($view(top)) / $n}] [expr {min(1.0, double($view(top) + [visibleRows]) / $n)}]
    }
}

# --- the CPU-load graph: the cpuload pack over the visible range ----------------------

proc ::ztview::cpuSoon {} {
    variable pending
    after cancel $pending(cpu)
    set pending(cpu) [after 120 ::ztview::drawCpu]
}

proc ::ztview::drawCpu {} {
    variable logs
    variable log
    variable view
    variable root
    set c .pw.top.cpu
    $c delete all
    set W [width]
    set h [winfo height $c]
    if {$h < 10} { set h 56 }
    $c create line 0 [expr {$h - 1}] $W [expr {$h - 1}] -fill #c0c0c0
    $c create text [expr {$W - 4}] 2 -text "100 %" -anchor ne -font TkSmallCaptionFont -fill #808080
    set palette {#1f77b4 #d62728 #2ca02c #9467bd}
    set i 0
    set drawn {}
    lassign [extent] lo hi
    foreach key $logs {
        set pack ::ztview::cpu$key
        if {[info commands $pack] eq ""} {
            if {[catch {ztAnalysisPack $pack $log($key,handle) [file join $root lib dazazi packs cpuload.so]}]} {
                continue
            }
        }
        # Every context of the log but idle: the processor's busy share.
        set ids {}
        # (all of them, whatever the row filter shows)
        foreach ctx $log($key,contexts) {
            lassign $ctx id name tid priority processor events kind
            if {$kind in {task interrupt}} { lappend ids $id }
        }
        if {![llength $ids]} { continue }
        $pack clear
        # One time axis: every log over the same range, in the same windows.
        set a [expr {max($view(t0), $lo)}]
        set b [expr {min($view(t1), $hi)}]
        if {!($b > $a)} { continue }
        if {[cpuFromTimeline $key $b]} {
            set values [cpuByTimeline $key $a $b]
        } else {
            if {[catch {$pack perform $a $b -ids $ids}]} { continue }
            set values [$pack values]
            $pack clear
        }
        if {[llength $values] < 4} { continue }
        set step [expr {($b - $a) / ([llength $values] / 2)}]
        set points {}
        foreach {t v} $values {
            set y [expr {$h - 2 - ($h - 8) * $v / 10000.0}]
            lappend points [xOf $t] $y [xOf [expr {$t + $step}]] $y
        }
        $c create line $points -fill [lindex $palette [expr {$i % 4}]] -width 1.5 -tags [list cpu cpu$key]
        lappend drawn $key [lindex $palette [expr {$i % 4}]]
        incr i
    }
    # Several logs: which line is which.
    if {[llength $logs] > 1 && [llength $drawn]} {
        set x 6
        foreach {key color} $drawn {
            $c create line $x 8 [expr {$x + 16}] 8 -fill $color -width 2 -tags [list legend legend$key]
            set id [$c create text [expr {$x + 20}] 8 -text [logName $key] -anchor w -font TkSmallCaptionFont \
                        -fill #303030 -tags [list legend legend$key]]
            set x [expr {[lindex [$c bbox $id] 2] + 12}]
        }
        set box [$c bbox legend]
        $c create rectangle [expr {[lindex $box 0] - 3}] [expr {[lindex $box 1] - 1}] [expr {[lindex $box 2] + 3}] \
            [expr {[lindex $box 3] + 1}] -fill white -outline #d0d0d0 -tags legend
        foreach item [$c find withtag legend] {
            if {[$c type $item] ne "rectangle"} { $c raise $item }
        }
    }
}

# --- the event list: the events of the visible range, filled as it scrolls ----------------

namespace eval ::ztview {
    variable listState
    array set listState {cursor {} more 0 key {}}
}

proc ::ztview::listSoon {} {
    variable pending
    after cancel $pending(list)
    set pending(list) [after 150 ::ztview::listRefresh]
}

# The list of the visible range again, on the cursor's event when it is in it.
proc ::ztview::listRefresh {} {
    variable listState
    variable cursor
    variable view
    listFill
    if {$cursor(key) eq $listState(key) && $cursor(time) ne "" && $cursor(time) >= $view(t0) &&
        $cursor(time) <= $view(t1)} {
        listFollow
    }
}

# Starts the list over at the visible range's start: the events of the
# selected row's log (the first log while no row is selected).
proc ::ztview::listFill {{key {}}} {
    variable listState
    variable logs
    variable log
    variable view
    variable selected
    variable cursor
    set tree .pw.bottom.l.tree
    $tree delete [$tree children {}]
    $tree yview moveto 0
    if {$listState(cursor) ne ""} { catch {$listState(cursor) destroy} }
    set listState(cursor) {}
    set listState(more) 0
    if {![llength $logs]} { return }
    if {$key eq "" || $key ni $logs} {
        set key [lindex $logs 0]
        if {[llength $selected] && [lindex $selected 0] in $logs} {
            set key [lindex $selected 0]
        } elseif {$cursor(key) in $logs} {
            set key $cursor(key)
        }
    }
    set listState(key) $key
    set cur ::ztview::listCursor
    ztCoordsCreate $cur $log($key,handle) [expr {$view(t0) - 1e-12}]
    set listState(cursor) $cur
    # The cursor stands on the first event after t0 when there is one.
    if {[catch {$cur time} t] || $t > $view(t1) || $t < $view(t0)} { return }
    set listState(more) 1
    listAppend 1 100
}

# No list: its cursor goes before the event bases do (an append still due
# from a scroll must not reach a closed log).
proc ::ztview::listClear {} {
    variable listState
    if {$listState(cursor) ne ""} { catch {$listState(cursor) destroy} }
    set listState(cursor) {}
    set listState(more) 0
    .pw.bottom.l.tree delete [.pw.bottom.l.tree children {}]
}

# Appends up to n events; first: the cursor already stands on the next one.
proc ::ztview::listAppend {first n} {
    variable listState
    variable view
    set tree .pw.bottom.l.tree
    set cur $listState(cursor)
    if {$cur eq "" || !$listState(more)} { return }
    for {set i 0} {$i < $n} {incr i} {
        if {!$first || $i > 0} {
            if {[$cur next] != 1} { set listState(more) 0; break }
        }
        set t [$cur time]
        if {$t > $view(t1)} { set listState(more) 0; break }
        # Shown: the name and the parameters (no empty slots, no second time);
        # kept: the event's text, which tells events at one time apart.
        $tree insert {} end -values [list [formatTime $t] [$cur contextName] \
                                         [string trimright [$cur * -format {%n %1 %2 %3 %4 %5 %6 %7}]] [$cur *]] \
            -tags [list t$t]
    }
}

# The list is scrolled: near its end, more events come in.
proc ::ztview::listScrolled {a b} {
    variable listState
    .pw.bottom.l.vs set $a $b
    if {$b > 0.9 && $listState(more)} { after idle {::ztview::listAppend 0 100} }
}

# An event chosen in the list: the view centres on it (Back returns) and
# the details show it.
proc ::ztview::listSelected {} {
    variable listState
    variable log
    variable following
    variable cursor
    if {$following} { return }
    set tree .pw.bottom.l.tree
    set item [lindex [$tree selection] 0]
    if {$item eq ""} { return }
    lassign [$tree item $item -values] - name - text
    set t [string range [lindex [$tree item $item -tags] 0] 1 end]
    # The list put on the cursor's event (<<TreeviewSelect>> comes later): nothing to do.
    if {$cursor(key) eq $listState(key) && $cursor(time) ne "" && $cursor(time) == $t && $cursor(ctx) eq $name &&
        $cursor(text) eq $text} { return }
    set key $listState(key)
    lassign [eventAt $key $name $t $text] id index
    if {$id ne ""} {
        showDetails $key $id $index
        setCursor $key $t $name $id $index
        revealRow [rowOfContext $key $id]
    }
    follow $t
}

# The pack replays the log from its start up to the range's end, which takes
# seconds on logs of millions of events: there the same share (every
# context but idle, 100 windows, in 0.01 %) comes from the timeline.
proc ::ztview::cpuFromTimeline {key upTo} {
    variable log
    set events 0
    foreach c [$log($key,tl) contexts] { incr events [lindex $c 5] }
    expr {$events > 1000000}
}

proc ::ztview::cpuByTimeline {key a b} {
    variable log
    set idle [lsearch -inline -index 6 [$log($key,tl) contexts] idle]
    if {$idle eq ""} { return {} }
    set id [lindex $idle 0]
    set w [expr {($b - $a) / 100.0}]
    set values {}
    for {set i 0} {$i < 100} {incr i} {
        set from [expr {$a + $i * $w}]
        set idleTime [$log($key,tl) running $id $from [expr {$from + $w}]]
        lappend values $from [expr {max(0, min(10000, round((1.0 - $idleTime / $w) * 10000)))}]
    }
    return $values
}
