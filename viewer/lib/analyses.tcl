# ztview: the Analyses menu. The timing analyses of each log (ztAnalyses)
# run in slices from the event loop, with the status bar's progress and
# Cancel; their results open in windows of their own:
#   - Response times: a per-task histogram of response times on a log scale
#     with the p50, p90 and p99 marks; a click on a bar (or "Worst") selects
#     that instance on the timeline, zoomed to it, with its release, start
#     and end marked;
#   - Interrupts, Waits, Inversions: tables whose rows lead to their time;
#   - inversions drawn on the timeline: a band on H's row across each one,
#     L's and the medium tasks' rows outlined over the same stretch;
#   - user-event values of a chosen context, plotted in a row of their own
#     under the context's row: one line per user event type, on the time
#     axis of the view (it follows zoom and pan) and a value scale of the
#     whole series, with its label, a height of a few rows, and a remove
#     button.
# The hooks are analysesDraw (after the rows), valuesRows (the rows under
# a context, asked by rowsApply), valuesDraw and valuesClick (a values row
# drawn and clicked) and analysesQueued (a long job ended); the menu is
# made by analysesMenu.

namespace eval ::ztview {
    variable an             ;# an(key): the log's ztAnalyses command once walked
    array set an {}
    variable anMarks {}     ;# {key name t label} marks of the selected instance
    variable anValues {}    ;# {key id name} of each context with a values row under it
    variable anValuesSlots 3 ;# the height of a values row, in rows
    variable anSeries       ;# anSeries(key,id): the context's values, see valuesSeries
    array set anSeries {}
    variable anShowInversions 1
    variable anQueue {}     ;# what to do once a walk is over
}

proc ::ztview::analysesMenu {} {
    menu .menu.analyses
    .menu insert end cascade -label Analyses -menu .menu.analyses -underline 0
    set m .menu.analyses
    $m add command -label "Response times..." -command {::ztview::analysesThen ::ztview::histogramWindow}
    $m add command -label "Interrupts..." -command {::ztview::analysesThen {::ztview::tableWindow irqs}}
    $m add command -label "Waits..." -command {::ztview::analysesThen {::ztview::tableWindow waits}}
    $m add command -label "Inversions..." -command {::ztview::analysesThen {::ztview::tableWindow inversions}}
    $m add checkbutton -label "Inversions on the timeline" -variable ::ztview::anShowInversions \
        -command ::ztview::redrawSoon
    $m add command -label "Values of the selected context" -command ::ztview::valuesOfSelected
    menu $m.height
    foreach n {2 3 5 8} {
        $m.height add radiobutton -label "$n rows" -value $n -variable ::ztview::anValuesSlots \
            -command ::ztview::rowsApply
    }
    $m add cascade -label "Values row height" -menu $m.height
    $m add command -label "Remove values rows" -command ::ztview::valuesRemoveAll
    $m add separator
    $m add command -label "Clear marks" -command {set ::ztview::anMarks {}; ::ztview::redrawSoon}
}

# Runs script once every open log has been walked, walking those that have
# not in slices from the event loop.
proc ::ztview::analysesThen {script} {
    variable logs
    variable log
    variable an
    variable busy
    variable anQueue
    # (during a load: once it is over, with the log it brings)
    if {$busy} { lappend anQueue $script; return }
    if {![llength $logs]} { status "No log"; return }
    foreach key $logs {
        if {![info exists an($key)] || [info commands $an($key)] eq ""} {
            set busy 1
            set ::ztview::cancelled 0
            set cmd ::ztview::analyses$key
            catch {rename $cmd ""}
            ztAnalyses $cmd $log($key,handle) -worst 1
            pack .status.bar .status.cancel -side right -padx 4 -before .status.text
            .status.bar configure -value 0
            status "Analysing [file tail $log($key,file)] ..."
            after 0 [list ::ztview::analysesStep $key $cmd $script]
            return
        }
    }
    uplevel #0 $script
}

proc ::ztview::analysesStep {key cmd script} {
    variable an
    variable busy
    variable anQueue
    variable log
    if {[info commands $cmd] eq ""} {
        set busy 0
        jobsNext
        return
    }
    if {$::ztview::cancelled} {
        $cmd destroy
        set busy 0
        pack forget .status.bar .status.cancel
        status "Analyses of [file tail $log($key,file)] cancelled"
        set anQueue {}
        jobsNext
        return
    }
    # About 30 ms of work a turn, so that the window stays live.
    set until [expr {[clock milliseconds] + 30}]
    set share [$cmd step]
    while {$share < 1 && [clock milliseconds] < $until} { set share [$cmd step] }
    .status.bar configure -value [expr {100.0 * $share}]
    if {$share < 1} {
        after 1 [list ::ztview::analysesStep $key $cmd $script]
        return
    }
    set an($key) $cmd
    set busy 0
    pack forget .status.bar .status.cancel
    status "Analyses of [file tail $log($key,file)] done"
    redrawSoon
    after 0 [list ::ztview::analysesThen $script]
    jobsNext
}

# What waited for a long job to end, run again now that none runs.
proc ::ztview::analysesQueued {} {
    variable anQueue
    set queued $anQueue
    set anQueue {}
    foreach s $queued { after 0 [list ::ztview::analysesThen $s] }
}

# --- the response-time histogram -------------------------------------------------

proc ::ztview::histogramWindow {} {
    variable logs
    variable log
    variable an
    set w .anHist
    if {![winfo exists $w]} {
        toplevel $w
        wm title $w "Response times"
        ttk::frame $w.tb
        ttk::label $w.tb.l -text Task
        ttk::combobox $w.tb.task -width 40 -state readonly
        ttk::button $w.tb.worst -text "Worst instance" -command ::ztview::histogramWorst
        pack $w.tb.l $w.tb.task -side left -padx 4 -pady 4
        pack $w.tb.worst -side right -padx 4
        pack $w.tb -side top -fill x
        canvas $w.c -width 640 -height 300 -background white -highlightthickness 0
        pack $w.c -fill both -expand 1
        ttk::label $w.info -text "" -anchor w
        pack $w.info -fill x -padx 4 -pady 2
        bind $w.tb.task <<ComboboxSelected>> ::ztview::histogramDraw
        bind $w.c <Configure> ::ztview::histogramDraw
    }
    set names {}
    foreach key $logs {
        foreach t [$an($key) summary tasks] {
            if {[dict get $t instances] > 0} {
                lappend names [expr {[llength $logs] > 1 ? "[file tail $log($key,file)]: " : ""}][dict get $t task]
            }
        }
    }
    $w.tb.task configure -values $names
    if {[$w.tb.task get] eq "" && [llength $names]} { $w.tb.task set [lindex $names 0] }
    histogramDraw
}

# The log and task the histogram window names.
proc ::ztview::histogramTask {} {
    variable logs
    variable log
    set text [.anHist.tb.task get]
    if {[llength $logs] == 1} { return [list [lindex $logs 0] $text] }
    foreach key $logs {
        set prefix "[file tail $log($key,file)]: "
        if {[string first $prefix $text] == 0} { return [list $key [string range $text [string length $prefix] end]] }
    }
    return {}
}


# A label of the histogram centred on x, moved in where it would be cut
# at the canvas's edges.
proc ::ztview::histogramText {c x y text color} {
    set half [expr {[font measure TkSmallCaptionFont $text] / 2 + 2}]
    set W [winfo width $c]
    if {$W <= 1} { set W [$c cget -width] }
    set at [expr {max($half, min($W - $half, $x))}]
    $c create text $at $y -text $text -fill $color -font TkSmallCaptionFont
}
proc ::ztview::histogramDraw {} {
    variable an
    set c .anHist.c
    $c delete all
    lassign [histogramTask] key task
    if {$task eq ""} { return }
    set bins 30
    if {[catch {$an($key) histogram $task $bins} h]} { return }
    set edges [dict get $h edges]
    set counts [dict get $h counts]
    set W [winfo width $c]
    set H [winfo height $c]
    if {$W < 100} { set W 640; set H 300 }
    set left 50; set right [expr {$W - 20}]; set top 20; set bottom [expr {$H - 40}]
    set most 1
    foreach n $counts { if {$n > $most} { set most $n } }
    set bw [expr {double($right - $left) / $bins}]
    for {set i 0} {$i < $bins} {incr i} {
        set n [lindex $counts $i]
        if {!$n} { continue }
        # Counts on a log scale too, so that a single slow instance shows.
        set hgt [expr {($bottom - $top) * log(1 + $n) / log(1 + $most)}]
        set x0 [expr {$left + $i * $bw}]
        $c create rectangle $x0 [expr {$bottom - $hgt}] [expr {$x0 + $bw - 1}] $bottom \
            -fill #4a7fb5 -outline #2a5f95 -tags [list bar bar$i]
        $c bind bar$i <Button-1> [list ::ztview::histogramPick $key $task [lindex $edges $i] [lindex $edges [expr {$i + 1}]]]
        $c bind bar$i <Enter> [list .anHist.info configure -text \
            "$n instances from [formatTime [lindex $edges $i]] to [formatTime [lindex $edges [expr {$i + 1}]]]"]
    }
    $c create line $left $bottom $right $bottom
    set lo [lindex $edges 0]; set hi [lindex $edges end]
    # Bin edges are places on the scale, not measurements: three digits.
    foreach i [list 0 [expr {$bins / 2}] $bins] {
        set x [expr {$left + $i * $bw}]
        set e [lindex $edges $i]
        lassign [unitFor $e] unit scale
        set label [expr {$e == 0 ? "0 s" : [format "%.3g %s" [expr {$e * $scale}] $unit]}]
        histogramText $c $x [expr {$bottom + 12}] $label #000000
    }
    # The percentile marks, placed on the same log scale.
    foreach {p color} {p50 #2e8b57 p90 #f0a030 p99 #c0392b} {
        set v [dict get $h $p]
        if {$v eq "" || $hi <= $lo || $v <= 0} { continue }
        set f [expr {$lo > 0 ? log($v / $lo) / log($hi / $lo) : 0}]
        set x [expr {$left + max(0, min(1, $f)) * ($right - $left)}]
        $c create line $x $top $x $bottom -fill $color -dash {4 2} -width 2
        histogramText $c $x [expr {$top - 8}] "$p [formatTime $v]" $color
    }
    $c create text $left [expr {$bottom + 28}] -anchor w -font TkSmallCaptionFont \
        -text "response of $task: click a bar to select its slowest instance"
}

# The slowest instance of the task with a response in [lo, hi].
proc ::ztview::histogramPick {key task lo hi} {
    variable an
    set best {}
    foreach r [$an($key) rows instances] {
        if {[dict get $r task] ne $task || [dict get $r partial]} { continue }
        set v [dict get $r response]
        if {$v < $lo * (1 - 1e-9) || $v > $hi * (1 + 1e-9)} { continue }
        if {$best eq "" || $v > [dict get $best response]} { set best $r }
    }
    if {$best ne ""} { showInstance $key $best }
}

proc ::ztview::histogramWorst {} {
    lassign [histogramTask] key task
    if {$task ne ""} { histogramPick $key $task 0 1e300 }
}

# Zooms to an instance, its release, start and end marked on its row.
proc ::ztview::showInstance {key r} {
    variable anMarks
    set task [dict get $r task]
    set release [dict get $r release]
    set end [dict get $r end]
    set from [expr {$release eq "" ? [dict get $r start] : $release}]
    set to [expr {$end eq "" ? $from : $end}]
    set margin [expr {max(($to - $from) * 0.25, 1e-6)}]
    set anMarks {}
    foreach {label t} [list release $release start [dict get $r start] end $end] {
        if {$t ne ""} { lappend anMarks [list $key $task $t $label] }
    }
    selectNamed $key $task
    setView [expr {$from - $margin}] [expr {$to + $margin}]
    setCursor $key $from $task
    .anHist.info configure -text "$task: released [formatTime $from], response [formatTime [dict get $r response]],\
        execution [formatTime [dict get $r execution]], waiting [formatTime [dict get $r waiting]]"
}

# Selects the row of a context by name and scrolls it into view.
proc ::ztview::selectNamed {key name} {
    variable rows
    variable view
    set i 0
    foreach row $rows {
        if {[lindex $row 0] eq $key && [lindex $row 2] eq $name} {
            selectRow $i
            if {$i < $view(top) || $i >= $view(top) + [visibleRows]} { set view(top) [expr {max(0, $i - 2)}] }
            return $i
        }
        incr i
    }
    return -1
}

# --- tables ------------------------------------------------------------------------

proc ::ztview::tableWindow {kind} {
    variable logs
    variable log
    variable an
    set columns [dict get {
        irqs {level enter exit duration self depth partial}
        waits {task object kind pend end duration endReason partial}
        inversions {high low mutex start end duration blocked medium mediumTasks partial}
    } $kind]
    set time [dict get {irqs enter waits pend inversions start} $kind]
    set w .an$kind
    if {![winfo exists $w]} {
        toplevel $w
        wm title $w [dict get {irqs Interrupts waits Waits inversions "Priority inversions"} $kind]
        ttk::label $w.l -text "" -anchor w
        pack $w.l -side top -fill x -padx 4 -pady 2
        ttk::treeview $w.tree -show headings -height 20 -columns [linsert $columns 0 log] \
            -displaycolumns $columns -yscrollcommand [list $w.vs set]
        ttk::scrollbar $w.vs -orient vertical -command [list $w.tree yview]
        pack $w.vs -side right -fill y
        pack $w.tree -side left -fill both -expand 1
        foreach c $columns {
            $w.tree heading $c -text $c
            $w.tree column $c -width [expr {$c in {level task high low mediumTasks} ? 150 : 100}] \
                -anchor [expr {$c in {level task high low mediumTasks endReason kind object mutex} ? "w" : "e"}]
        }
        bind $w.tree <<TreeviewSelect>> [list ::ztview::tableGo $w $kind $time]
    }
    $w.tree delete [$w.tree children {}]
    set shown 0
    set limit 20000
    foreach key $logs {
        foreach r [$an($key) rows $kind -limit $limit] {
            set values [list $key]
            foreach c $columns {
                set v [dict get $r $c]
                if {$c in {enter exit duration self pend end start blocked medium} && $v ne ""} {
                    set v [formatTime $v]
                }
                lappend values $v
            }
            $w.tree insert {} end -values $values -tags [list [dict get $r $time]]
            incr shown
        }
    }
    $w.l configure -text "$shown rows (at most $limit a log); select one to go to its time"
}

proc ::ztview::tableGo {w kind timeColumn} {
    set item [lindex [$w.tree selection] 0]
    if {$item eq ""} { return }
    set key [lindex [$w.tree item $item -values] 0]
    set t [lindex [$w.tree item $item -tags] 0]
    set columns [$w.tree cget -columns]
    set values [$w.tree item $item -values]
    set name [lindex $values [lsearch $columns [dict get {irqs level waits task inversions high} $kind]]]
    set durationAt [lsearch $columns duration]
    set span 1e-4
    if {$kind eq "inversions"} {
        # The whole inversion in view.
        foreach r [$::ztview::an($key) rows inversions] {
            if {[dict get $r start] == $t && [dict get $r duration] ne ""} {
                set span [expr {max([dict get $r duration] * 1.5, 1e-6)}]
            }
        }
    }
    selectNamed $key $name
    setView [expr {$t - $span * 0.2}] [expr {$t + $span}]
    setCursor $key $t $name
}

# --- on the timeline ---------------------------------------------------------------

# A values row under the selected context (its analyses walked first).
proc ::ztview::valuesOfSelected {} {
    variable selected
    variable anValues
    if {![llength $selected]} { status "Select a context's row first"; return }
    lassign $selected key id name
    if {[lsearch -exact $anValues [list $key $id $name]] < 0} { lappend anValues [list $key $id $name] }
    analysesThen ::ztview::rowsApply
}

proc ::ztview::valuesRemove {key id} {
    variable anValues
    variable anSeries
    set anValues [lsearch -all -inline -not -index 1 -exact $anValues $id]
    array unset anSeries $key,$id
    rowsApply
}

proc ::ztview::valuesRemoveAll {} {
    variable anValues {}
    variable anSeries
    array unset anSeries
    rowsApply
}

# The rows that go under a context's row: those of its values row (one per
# row of its height, numbered from 0), or none.
proc ::ztview::valuesRows {key id name} {
    variable anValues
    variable anValuesSlots
    variable an
    if {[lsearch -exact $anValues [list $key $id $name]] < 0 || ![info exists an($key)]} { return {} }
    set out {}
    for {set slot 0} {$slot < $anValuesSlots} {incr slot} { lappend out [list $key $id $name $slot values] }
    return $out
}

# A context's user-event values, read once from its log's analyses:
# {series {type {times values} ...} lo lo hi hi count n dropped n}, each
# type's points in time order.
proc ::ztview::valuesSeries {key id name} {
    variable an
    variable anSeries
    if {[info exists anSeries($key,$id)]} { return $anSeries($key,$id) }
    array set points {}
    set lo {}
    set hi {}
    set n 0
    foreach r [$an($key) rows values] {
        if {[dict get $r context] ne $name} { continue }
        set v [dict get $r addr]
        lappend points([dict get $r type]) [list [dict get $r time] $v]
        if {$lo eq "" || $v < $lo} { set lo $v }
        if {$hi eq "" || $v > $hi} { set hi $v }
        incr n
    }
    set series {}
    foreach type [lsort -integer [array names points]] {
        set times {}
        set values {}
        foreach p [lsort -real -index 0 $points($type)] {
            lappend times [lindex $p 0]
            lappend values [lindex $p 1]
        }
        lappend series $type [list $times $values]
    }
    set anSeries($key,$id) [dict create series $series lo $lo hi $hi count $n dropped [$an($key) dropped values]]
}

proc ::ztview::valuesTypeName {type} {
    if {$type >= 40000} { return user[expr {$type - 40000}] }
    return $type
}

# A value on the scale: the parameter in decimal, whole (ten digits at most).
proc ::ztview::valuesText {v} { format %u $v }

# A values row, its top at y, h high: its background, grid and scale,
# the label with the types' colours and a remove button, and each type's
# line over the visible range (down to a point a pixel column once there
# are more points than columns).
proc ::ztview::valuesDraw {cv lb key id name y h W} {
    variable view
    set colors {#0060c0 #c05000 #008040 #8000a0 #a08000 #008080}
    set d [valuesSeries $key $id $name]
    set lo [dict get $d lo]
    set hi [dict get $d hi]
    $cv create rectangle 0 $y $W [expr {$y + $h}] -fill #f6f9fd -outline "" -tags [list values valuesBack]
    $lb create rectangle 0 $y 400 [expr {$y + $h}] -fill #f6f9fd -outline ""
    $cv create line 0 [expr {$y + $h - 0.5}] $W [expr {$y + $h - 0.5}] -fill #c8d4e4 -tags values
    $lb create line 0 [expr {$y + $h - 0.5}] 400 [expr {$y + $h - 0.5}] -fill #c8d4e4
    # The legend above the plot; the scale's ends beside its top and bottom.
    set top [expr {$y + 16}]
    set bottom [expr {$y + $h - 6}]
    $lb create text 16 [expr {$y + $h / 2}] -text "values of $name" -anchor w -font TkSmallCaptionFont \
        -fill #203040 -tags [list valuesLabel]
    $lb create text 7 [expr {$y + $h / 2}] -text \u00d7 -anchor center -font TkDefaultFont \
        -fill #905050 -tags [list valuesClose valuesClose$id]
    $lb bind valuesClose$id <Button-1> [list after idle [list ::ztview::valuesRemove $key $id]]
    if {$lo eq ""} {
        $cv create text 6 [expr {$y + $h / 2}] -anchor w -font TkSmallCaptionFont -fill #606060 \
            -text "no user events in $name" -tags values
        return
    }
    # The scale: the whole series' range, so that panning keeps it.
    # (pixels per unit of value; a series of one value lies in the middle)
    set mid [expr {($top + $bottom) / 2.0}]
    set scale [expr {$hi > $lo ? ($bottom - $top) / double($hi - $lo) : 0.0}]
    foreach v [lsort -unique [list $hi $lo]] {
        set yy [expr {$hi > $lo ? $bottom - ($v - $lo) * $scale : $mid}]
        $cv create line 0 $yy $W $yy -fill #dde6f0 -dash {2 3} -tags values
        $lb create text 184 $yy -text [valuesText $v] -anchor e -font TkSmallCaptionFont -fill #405060
    }
    set i 0
    set legendX 6
    foreach {type pts} [dict get $d series] {
        set color [lindex $colors [expr {$i % [llength $colors]}]]
        incr i
        lassign $pts times values
        # One point before the view and one after it, so the line runs to the edges.
        set first [lsearch -sorted -real -bisect $times $view(t0)]
        set first [expr {max(0, $first)}]
        set last [expr {min([llength $times] - 1, [lsearch -sorted -real -bisect $times $view(t1)] + 1)}]
        set coords {}
        set shown 0
        if {$last >= $first} {
            set many [expr {$last - $first + 1 > $W}]
            set column {}
            for {set k $first} {$k <= $last} {incr k} {
                set x [xOf [lindex $times $k]]
                set v [lindex $values $k]
                set yy [expr {$hi > $lo ? $bottom - ($v - $lo) * $scale : $mid}]
                if {$x >= 0 && $x <= $W} { incr shown }
                if {!$many} {
                    lappend coords $x $yy
                    continue
                }
                # Many points: each pixel column's lowest and highest.
                set c [expr {int($x)}]
                if {$column eq "" || $c != [lindex $column 0]} {
                    if {$column ne ""} { lappend coords {*}[lrange $column 1 end] }
                    set column [list $c $x $yy $x $yy]
                } else {
                    if {$yy < [lindex $column 2]} { lset column 2 $yy }
                    if {$yy > [lindex $column 4]} { lset column 4 $yy }
                }
            }
            if {$column ne ""} { lappend coords {*}[lrange $column 1 end] }
        }
        if {[llength $coords] >= 4} {
            $cv create line {*}$coords -fill $color -width 1 -tags [list values valuesLine]
        }
        if {$shown > 0 && $shown < $W / 6} {
            foreach {x yy} $coords {
                $cv create oval [expr {$x - 2}] [expr {$yy - 2}] [expr {$x + 2}] [expr {$yy + 2}] \
                    -fill $color -outline "" -tags [list values valuesPoint]
            }
        }
        set label "[valuesTypeName $type] ([llength $times])"
        $cv create text $legendX [expr {$y + 1}] -anchor nw -text $label -fill $color \
            -font TkSmallCaptionFont -tags values
        incr legendX [expr {[font measure TkSmallCaptionFont $label] + 10}]
    }
    if {[dict get $d dropped] > 0} {
        $cv create text [expr {$W - 4}] [expr {$y + 1}] -anchor ne -fill #a04000 -font TkSmallCaptionFont \
            -text "[dict get $d dropped] values of the log beyond the analyses' keep not shown" -tags values
    }
}

# A click on a values row: the nearest point (within a few pixels) in the
# details pane.
proc ::ztview::valuesClick {key id name x} {
    set d [valuesSeries $key $id $name]
    set t [timeAt $x]
    set best {}
    foreach {type pts} [dict get $d series] {
        lassign $pts times values
        set k [lsearch -sorted -real -bisect $times $t]
        foreach j [list $k [expr {$k + 1}]] {
            if {$j < 0 || $j >= [llength $times]} { continue }
            set dx [expr {abs([xOf [lindex $times $j]] - $x)}]
            if {$best eq "" || $dx < [lindex $best 0]} {
                set best [list $dx $type [lindex $times $j] [lindex $values $j]]
            }
        }
    }
    set w .pw.bottom.d.text
    $w configure -state normal
    $w delete 1.0 end
    if {$best ne "" && [lindex $best 0] <= 6} {
        lassign $best - type time v
        $w insert end "Value:    $v ([format 0x%08x $v])\nType:     [valuesTypeName $type] ($type)\nContext:  $name\n"
        $w insert end "Time:     [formatTime $time] ($time s)"
    } else {
        $w insert end "Values of $name: [dict get $d count] points from [valuesText [dict get $d lo]] to\
            [valuesText [dict get $d hi]]"
    }
    $w configure -state disabled
}

# The rows on screen of a log, by context name: {name y}.
proc ::ztview::visibleByName {key} {
    variable rows
    variable view
    variable rowH
    set out {}
    set last [expr {min([llength $rows], $view(top) + [visibleRows] + 1)}]
    for {set r $view(top)} {$r < $last} {incr r} {
        set row [lindex $rows $r]
        if {[lindex $row 0] eq $key && [lindex $row 4] ni {header values}} {
            dict set out [lindex $row 2] [expr {($r - $view(top)) * $rowH}]
        }
    }
    return $out
}

# After the rows are drawn: inversion bands, the selected instance's marks,
# and the values plot.
proc ::ztview::analysesDraw {cv} {
    variable an
    variable view
    variable rowH
    variable anMarks
    variable anValues
    variable anShowInversions
    variable anSeries
    variable logs
    set W [width]
    foreach key [array names an] {
        # A log closed since: its analyses go with it.
        if {$key ni $logs || [info commands $an($key)] eq ""} {
            catch {$an($key) destroy}
            unset an($key)
            set anValues [lsearch -all -inline -not -index 0 -exact $anValues $key]
            array unset anSeries $key,*
            continue
        }
        set on [visibleByName $key]
        if {![dict size $on]} { continue }
        if {$anShowInversions} {
            foreach r [$an($key) rows inversions -limit 100000] {
                set t0 [dict get $r start]
                set t1 [expr {[dict get $r end] eq "" ? $view(t1) : [dict get $r end]}]
                if {$t1 < $view(t0) || $t0 > $view(t1)} { continue }
                set x0 [expr {max(-10, [xOf $t0])}]
                set x1 [expr {min($W + 10, max([xOf $t1], $x0 + 2))}]
                set high [dict get $r high]
                if {[dict exists $on $high]} {
                    set y [dict get $on $high]
                    $cv create rectangle $x0 [expr {$y + 1}] $x1 [expr {$y + $rowH - 1}] -fill #ff5050 \
                        -stipple gray25 -outline #c00000 -tags inversion
                }
                foreach name [list [dict get $r low] {*}[dict get $r mediumTasks]] {
                    if {![dict exists $on $name]} { continue }
                    set y [dict get $on $name]
                    set color [expr {$name eq [dict get $r low] ? "#c00000" : "#8000c0"}]
                    $cv create rectangle $x0 [expr {$y + 1}] $x1 [expr {$y + $rowH - 1}] -outline $color \
                        -width 2 -dash {3 2} -tags inversion
                }
            }
        }
    }
    foreach m $anMarks {
        lassign $m key name t label
        set on [visibleByName $key]
        if {![dict exists $on $name]} { continue }
        set y [dict get $on $name]
        set x [xOf $t]
        $cv create line $x [expr {$y - 4}] $x [expr {$y + $rowH + 4}] -fill #0040ff -width 2 -tags mark
        # Release and end above the row, start below it: close marks stay legible.
        if {$label eq "start"} {
            $cv create text [expr {$x + 2}] [expr {$y + $rowH + 4}] -text $label -anchor nw -fill #0040ff \
                -font TkSmallCaptionFont -tags mark
        } else {
            $cv create text [expr {$x + 2}] [expr {$y - 4}] -text $label -anchor sw -fill #0040ff \
                -font TkSmallCaptionFont -tags mark
        }
    }
}
