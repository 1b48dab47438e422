# ztview: the open logs, the view (visible time range and rows) and the main
# window. Drawing is in draw.tcl, the dialogs and windows in dialogs.tcl.
#
# Every log is an event base with its timeline command; the rows of all
# logs are stacked, each log under a header row, on one time axis. What a
# row shows comes from one call of its timeline ("draw"), whatever the
# number of events in view.
package require Tk 8.6
package require Virev 2.0

namespace eval ::ztview {
    variable dir [file dirname [file normalize [info script]]]
    variable root [file dirname [file dirname $dir]]
    variable logs {}        ;# log keys in the order opened
    variable log            ;# log(key,field): file eb tl handle live chan cursor cpu
    array set log {}
    variable rows {}        ;# {key id name priority kind} per row; kind header for a log's header,
                            ;# values for each row of a values plot (priority: its place in it)
    variable view           ;# t0 t1 top: the visible range and the first visible row
    array set view {t0 0.0 t1 1.0 top 0}
    variable history {}     ;# earlier views, for Back
    variable rowH 22
    variable seq 0
    variable busy 0         ;# 1 while a long job runs (a load, the analyses' walk)
    variable loadQueue {}   ;# {key file} of the logs waiting to be loaded
    variable loadNow {}     ;# the key of the log being loaded
    variable loadResult     ;# loadResult(key): the key once in, or "" (openWait)
    array set loadResult {}
    variable afterLoads {}  ;# scripts to run once no load runs or waits
    variable cancelled 0
    variable cursor         ;# key time ctx id index: the time cursor and its event
    array set cursor {key {} time {} ctx {} id {} index {} text {}}
    variable lock           ;# ctx type typeValue: the cursor's locks
    array set lock {ctx 0 type 0 typeValue 10}
    variable selected {}    ;# {key id} of the selected row
    variable colors
    array set colors {
        running #2e8b57 interrupt #c0392b ready #8ec1e8 pended #f0a030
        delayed #b48ad6 suspended #8c8c8c deleted #dcb4b4 load #a8dcb8 iload #f2b5ad
        marks #000000 density0 #d8d8d8 density1 #a8a8a8 density2 #707070 density3 #303030
        cursor #e01010 header #e8e8f0 grid #e4e4e4 marker #1050d0
    }
    variable stateOrder {running ready pended delayed suspended deleted}
}

source [file join $::ztview::dir draw.tcl]
source [file join $::ztview::dir dialogs.tcl]
source [file join $::ztview::dir rows.tcl]
source [file join $::ztview::dir measure.tcl]
source [file join $::ztview::dir settings.tcl]
source [file join $::ztview::dir manifest.tcl]
source [file join $::ztview::dir analyses.tcl]

# --- the main window ----------------------------------------------------------------

proc ::ztview::build {} {
    variable colors
    variable settings
    wm title . ztview
    settingsLoad
    wm geometry . [expr {$settings(geometry) ne "" ? $settings(geometry) : "1200x760"}]
    option add *tearOff 0
    menu .menu
    . configure -menu .menu
    menu .menu.file
    .menu add cascade -label File -menu .menu.file -underline 0
    .menu.file add command -label "Open..." -command ::ztview::openDialog -accelerator Ctrl+O
    menu .menu.file.recent
    .menu.file add cascade -label "Recent" -menu .menu.file.recent
    recentMenu
    .menu.file add command -label "Connect..." -command ::ztview::connectDialog
    .menu.file add command -label Stop -command ::ztview::stopLive
    .menu.file add command -label "Save..." -command ::ztview::saveDialog
    .menu.file add separator
    .menu.file add command -label "Close all" -command ::ztview::closeAll
    .menu.file add command -label Quit -command ::ztview::quit -accelerator Ctrl+Q
    menu .menu.view
    .menu add cascade -label View -menu .menu.view -underline 0
    .menu.view add command -label Fit -command ::ztview::fit -accelerator F
    .menu.view add command -label "Zoom in" -command {::ztview::zoom 0.5} -accelerator +
    .menu.view add command -label "Zoom out" -command {::ztview::zoom 2.0} -accelerator -
    .menu.view add command -label Back -command ::ztview::back
    .menu.view add command -label "Find..." -command ::ztview::findFocus -accelerator Ctrl+F
    .menu.view add command -label "Marker at the cursor" -command ::ztview::markerAtCursor -accelerator M
    .menu.view add command -label "Clear markers" -command ::ztview::markersClear -accelerator Escape
    .menu.view add checkbutton -label "Wall-clock times (UTC)" -variable ::ztview::wall -command ::ztview::wallToggle
    .menu.view add separator
    .menu.view add command -label "Statistics..." -command ::ztview::statistics
    analysesMenu
    menu .menu.help
    .menu add cascade -label Help -menu .menu.help -underline 0
    .menu.help add command -label "Keys" -command ::ztview::keysWindow -accelerator ?

    ttk::frame .tb
    ttk::button .tb.fit -text Fit -width 4 -command ::ztview::fit
    ttk::button .tb.in -text + -width 2 -command {::ztview::zoom 0.5}
    ttk::button .tb.out -text \u2212 -width 2 -command {::ztview::zoom 2.0}
    ttk::button .tb.back -text Back -width 5 -command ::ztview::back
    ttk::separator .tb.s1 -orient vertical
    ttk::button .tb.prev -text "\u25c0 Previous" -command {::ztview::step prev}
    ttk::button .tb.next -text "Next \u25b6" -command {::ztview::step next}
    ttk::checkbutton .tb.lockctx -text "Lock context" -variable ::ztview::lock(ctx)
    ttk::checkbutton .tb.locktype -text "Lock type" -variable ::ztview::lock(type)
    ttk::entry .tb.type -width 6 -textvariable ::ztview::lock(typeValue)
    ttk::separator .tb.s2 -orient vertical
    ttk::button .tb.stats -text Statistics -command ::ztview::statistics
    pack .tb.fit .tb.in .tb.out .tb.back .tb.s1 .tb.prev .tb.next .tb.lockctx .tb.locktype .tb.type \
        .tb.s2 .tb.stats -side left -padx 2 -pady 2 -fill y
    pack .tb -side top -fill x
    buildFilterBar

    ttk::frame .status
    canvas .status.legend -height 18 -width 700 -highlightthickness 0
    ttk::label .status.text -text "No log" -anchor w
    ttk::progressbar .status.bar -length 200 -maximum 100
    ttk::button .status.cancel -text Cancel -command {set ::ztview::cancelled 1}
    pack .status.legend -side left -padx 4
    pack .status.text -side left -fill x -expand 1
    pack .status -side bottom -fill x
    drawLegend .status.legend

    ttk::panedwindow .pw -orient vertical
    ttk::frame .pw.top
    set f .pw.top
    ttk::label $f.cpulabel -text "CPU load" -anchor e
    canvas $f.cpu -height 56 -background white -highlightthickness 0
    canvas $f.axis -height 30 -background white -highlightthickness 0
    canvas $f.labels -width 190 -background white -highlightthickness 0
    canvas $f.rows -background white -highlightthickness 0
    ttk::scrollbar $f.vs -orient vertical -command ::ztview::scrollRows
    ttk::scrollbar $f.hs -orient horizontal -command ::ztview::scrollTime
    grid $f.cpulabel $f.cpu -sticky nsew
    grid x $f.axis -sticky nsew
    grid $f.labels $f.rows $f.vs -sticky nsew
    grid x $f.hs -sticky ew
    grid columnconfigure $f 1 -weight 1
    grid rowconfigure $f 2 -weight 1
    .pw add $f -weight 4

    ttk::panedwindow .pw.bottom -orient horizontal
    ttk::frame .pw.bottom.d
    text .pw.bottom.d.text -height 8 -width 50 -wrap word -state disabled -font TkFixedFont
    pack .pw.bottom.d.text -fill both -expand 1
    ttk::frame .pw.bottom.l
    ttk::treeview .pw.bottom.l.tree -columns {time context event text} -displaycolumns {time context event} \
        -show headings -height 8 \
        -yscrollcommand {::ztview::listScrolled}
    foreach {c w t} {time 130 Time context 130 Context event 520 Event} {
        .pw.bottom.l.tree heading $c -text $t
        .pw.bottom.l.tree column $c -width $w -stretch [expr {$c eq "event"}]
    }
    ttk::scrollbar .pw.bottom.l.vs -orient vertical -command {.pw.bottom.l.tree yview}
    pack .pw.bottom.l.vs -side right -fill y
    pack .pw.bottom.l.tree -side left -fill both -expand 1
    .pw.bottom add .pw.bottom.d -weight 1
    .pw.bottom add .pw.bottom.l -weight 2
    .pw add .pw.bottom -weight 1
    pack .pw -fill both -expand 1

    bindings
}

proc ::ztview::bindings {} {
    set rows .pw.top.rows
    bind $rows <Configure> ::ztview::redrawSoon
    bind .pw.top.cpu <Configure> ::ztview::cpuSoon
    foreach w [list $rows .pw.top.axis .pw.top.cpu] {
        bind $w <Button-4> {::ztview::wheel %W %x -1}
        bind $w <Button-5> {::ztview::wheel %W %x 1}
        bind $w <MouseWheel> {::ztview::wheel %W %x [expr {%D > 0 ? -1 : 1}]}
    }
    foreach w [list $rows .pw.top.labels] {
        bind $w <Shift-Button-4> {::ztview::scrollRows scroll -3 units}
        bind $w <Shift-Button-5> {::ztview::scrollRows scroll 3 units}
    }
    bind .pw.top.labels <Button-4> {::ztview::scrollRows scroll -3 units}
    bind .pw.top.labels <Button-5> {::ztview::scrollRows scroll 3 units}
    bind .pw.top.labels <Button-1> {::ztview::selectRow [::ztview::rowAt %y]}
    # Left button: a click selects, a drag pans. Right button or Shift-drag: a range to zoom to.
    bind $rows <ButtonPress-1> {::ztview::press %x %y}
    bind $rows <B1-Motion> {::ztview::pan %x}
    bind $rows <ButtonRelease-1> {::ztview::release %x %y}
    bind $rows <Shift-ButtonPress-1> {::ztview::rangeStart %x}
    bind $rows <Shift-B1-Motion> {::ztview::rangeMove %x}
    bind $rows <Shift-ButtonRelease-1> {::ztview::rangeEnd %x}
    bind .pw.top.axis <ButtonPress-1> {::ztview::rangeStart %x}
    bind .pw.top.axis <B1-Motion> {::ztview::rangeMove %x}
    bind .pw.top.axis <ButtonRelease-1> {::ztview::rangeEnd %x 1}
    bind $rows <ButtonPress-3> {::ztview::rangeStart %x}
    bind $rows <B3-Motion> {::ztview::rangeMove %x}
    bind $rows <ButtonRelease-3> {::ztview::rangeEnd %x}
    # Keys of the view, except while typing in an entry (the type lock).
    foreach {key script} {
        <KeyPress-plus> {::ztview::zoom 0.5} <KeyPress-KP_Add> {::ztview::zoom 0.5}
        <KeyPress-equal> {::ztview::zoom 0.5} <KeyPress-minus> {::ztview::zoom 2.0}
        <KeyPress-KP_Subtract> {::ztview::zoom 2.0} <KeyPress-f> ::ztview::fit
        <Left> {::ztview::panBy -0.1} <Right> {::ztview::panBy 0.1}
        <Up> {::ztview::scrollRows scroll -1 units} <Down> {::ztview::scrollRows scroll 1 units}
        <Prior> {::ztview::scrollRows scroll -1 pages} <Next> {::ztview::scrollRows scroll 1 pages}
        <KeyPress-n> {::ztview::step next} <KeyPress-p> {::ztview::step prev}
        <Home> {::ztview::toEdge start} <End> {::ztview::toEdge end}
        <KeyPress-question> ::ztview::keysWindow <F1> ::ztview::keysWindow
        <KeyPress-m> ::ztview::markerAtCursor <Escape> {::ztview::findCancel; ::ztview::markersClear}
    } {
        bind . $key [list ::ztview::viewKey %W $script]
    }
    bind . <Control-o> ::ztview::openDialog
    bind . <Control-f> ::ztview::findFocus
    bind . <Control-q> ::ztview::quit
    bind .pw.bottom.l.tree <<TreeviewSelect>> ::ztview::listSelected
    wm protocol . WM_DELETE_WINDOW ::ztview::quit
}

proc ::ztview::viewKey {w script} {
    if {[winfo class $w] in {TEntry Entry Text Treeview}} { return }
    uplevel #0 $script
}

# --- logs -------------------------------------------------------------------------

# Opening logs. A load runs in slices of about 20 ms from the event loop
# (ztEventBaseOpen -steps), so the window stays live while it goes: it
# redraws, answers the open logs' views, reads a live target, and its
# Cancel stops the load. One long job runs at a time (a load, or the
# analyses' walk): logs opened meanwhile wait their turn.

# Starts loading a log file, with the progress bar and Cancel; its rows are
# stacked once it is in. The key the log will have, or "" when the file is
# plainly no log (said at once).
proc ::ztview::openFile {file} {
    variable seq
    variable loadQueue
    set why [fileProblem $file]
    if {$why ne ""} {
        problem $file error $why
        return ""
    }
    set key l[incr seq]
    lappend loadQueue [list $key $file]
    jobsNext
    return $key
}

# Opens a log and waits for it (scripts and tests): its key once it is in,
# or "" when the load failed or was cancelled.
proc ::ztview::openWait {file} {
    variable loadResult
    set key [openFile $file]
    if {$key eq ""} { return "" }
    while {![info exists loadResult($key)]} { vwait ::ztview::loadResult }
    set result $loadResult($key)
    unset loadResult($key)
    return $result
}

# Runs script once no load is running or waiting.
proc ::ztview::whenLoaded {script} {
    variable loadNow
    variable loadQueue
    variable afterLoads
    if {$loadNow eq "" && ![llength $loadQueue]} {
        after idle $script
    } else {
        lappend afterLoads $script
    }
}

# The next job once none runs: a waiting load, else what waits for the
# analyses.
proc ::ztview::jobsNext {} {
    variable busy
    variable loadQueue
    variable afterLoads
    if {$busy} { return }
    if {[llength $loadQueue]} {
        set loadQueue [lassign $loadQueue next]
        loadBegin {*}$next
        return
    }
    set scripts $afterLoads
    set afterLoads {}
    foreach script $scripts { after idle $script }
    analysesQueued
}

proc ::ztview::loadBegin {key file} {
    variable busy
    variable loadNow
    variable cancelled 0
    set busy 1
    set loadNow $key
    pack .status.bar .status.cancel -side right -padx 4 -before .status.text
    .status.bar configure -value 0
    status "Loading [file tail $file] ..."
    if {[catch {
        ztEventBaseOpen $file ::ztview::eb$key -timeline ::ztview::tl$key -steps ::ztview::load$key
    } handle]} {
        loadEnded $key $file error $handle
        return
    }
    loadSoon $key $file $handle
}

# The next slice: once what waits for idle time has run (the redraws, the
# progress bar), and then after the window's events. An idle callback
# alone would come back within the same "update idletasks" (which a
# dialog may run) until the load is over; a timer alone would keep the
# redraws waiting.
proc ::ztview::loadSoon {key file handle} {
    after idle [list after 0 [list ::ztview::loadSlice $key $file $handle]]
}

# One slice of a load, then the next from the event loop.
proc ::ztview::loadSlice {key file handle} {
    variable cancelled
    set cmd ::ztview::load$key
    if {[info commands $cmd] eq ""} { return }
    if {$cancelled} {
        $cmd cancel
        loadEnded $key $file cancelled {}
        return
    }
    if {[catch {$cmd step 20} more]} {
        loadEnded $key $file error $more
        return
    }
    if {$more} {
        lassign [$cmd progress] done size
        if {$size > 0} { .status.bar configure -value [expr {100.0 * $done / $size}] }
        loadSoon $key $file $handle
        return
    }
    loadEnded $key $file done $handle
}

# A load is over: done (the log goes in), failed or cancelled (a cancel
# drops the loads that wait too).
proc ::ztview::loadEnded {key file how what} {
    variable busy
    variable loadNow
    variable loadQueue
    variable loadResult
    set busy 0
    set loadNow ""
    pack forget .status.bar .status.cancel
    set result ""
    switch -- $how {
        done { set result [loadIn $key $file $what] }
        cancelled {
            status "Load of [file tail $file] cancelled"
            foreach waiting $loadQueue { set loadResult([lindex $waiting 0]) "" }
            set loadQueue {}
        }
        default { problem $file error $what }
    }
    set loadResult($key) $result
    jobsNext
}

# Cancels the load that runs and those that wait, without a word.
proc ::ztview::loadsDrop {} {
    variable loadNow
    variable loadQueue
    variable loadResult
    variable busy
    foreach waiting $loadQueue { set loadResult([lindex $waiting 0]) "" }
    set loadQueue {}
    if {$loadNow eq ""} { return }
    catch {::ztview::load$loadNow cancel}
    set loadResult($loadNow) ""
    set loadNow ""
    set busy 0
    pack forget .status.bar .status.cancel
}

# The loaded event base becomes a log of the view: its key, or "" when it
# is no event log after all.
proc ::ztview::loadIn {key file handle} {
    variable log
    if {![reportCheck $file ::ztview::eb$key]} {
        catch {::ztview::tl$key destroy}
        catch {::ztview::eb$key destroy}
        return ""
    }
    set log($key,file) $file
    set log($key,eb) ::ztview::eb$key
    set log($key,tl) ::ztview::tl$key
    set log($key,handle) $handle
    set log($key,live) 0
    set manifest [manifestRead $file]
    if {$manifest ne ""} { set log($key,manifest) $manifest }
    addLog $key
    if {[dict get [$log($key,eb) report] cutOff] == 0 && [dict get [$log($key,eb) report] kernelErrors] <= 0} {
        status "[file tail $file]: [$log($key,eb) interval]"
    }
    recentAdd $file
    return $key
}

# A log is in: its cursor, its rows, and a view that shows it.
proc ::ztview::addLog {key} {
    variable log
    variable logs
    variable view
    lappend logs $key
    set log($key,cursor) ::ztview::cur$key
    ztCoordsCreate $log($key,cursor) $log($key,handle) -1
    refreshRows
    if {[llength $logs] == 1} { fit } else { redrawSoon }
}

# The whole time range of all logs: {start end}.
proc ::ztview::extent {} {
    variable logs
    variable log
    set lo {}
    set hi {}
    foreach key $logs {
        lassign [$log($key,eb) interval] a b
        if {$log($key,live)} { set b [$log($key,tl) update] }
        if {$lo eq "" || $a < $lo} { set lo $a }
        if {$hi eq "" || $b > $hi} { set hi $b }
    }
    if {$lo eq ""} { return {0.0 1.0} }
    if {!($hi > $lo)} { set hi [expr {$lo + 1e-3}] }
    list $lo $hi
}

proc ::ztview::closeAll {} {
    variable logs
    variable log
    variable rows
    loadsDrop
    listClear
    foreach key $logs {
        if {$log($key,live)} { stopLive $key }
        catch {$log($key,cursor) destroy}
        catch {$log($key,tl) destroy}
        catch {$log($key,eb) destroy}
        catch {::ztview::cpu$key destroy}
    }
    array unset log
    set logs {}
    set rows {}
    redraw
    status "No log"
}

proc ::ztview::quit {} {
    settingsSave
    closeAll
    exit 0
}

proc ::ztview::status {text} {
    .status.text configure -text $text
}

# --- the view -----------------------------------------------------------------------

proc ::ztview::setView {t0 t1 {remember 1}} {
    variable view
    variable history
    lassign [extent] lo hi
    set span [expr {$t1 - $t0}]
    set full [expr {$hi - $lo}]
    # Down to a few ticks of a microsecond across, up to the whole log and a margin.
    set least 1e-8
    if {$span < $least} {
        set mid [expr {($t0 + $t1) / 2.0}]
        set t0 [expr {$mid - $least / 2}]
        set t1 [expr {$mid + $least / 2}]
        set span $least
    }
    if {$span > $full * 1.1} {
        set t0 [expr {$lo - $full * 0.05}]
        set t1 [expr {$hi + $full * 0.05}]
    } else {
        if {$t0 < $lo - $full * 0.05} { set t0 [expr {$lo - $full * 0.05}]; set t1 [expr {$t0 + $span}] }
        if {$t1 > $hi + $full * 0.05} { set t1 [expr {$hi + $full * 0.05}]; set t0 [expr {$t1 - $span}] }
    }
    if {$remember && ($view(t0) != $t0 || $view(t1) != $t1)} {
        lappend history [list $view(t0) $view(t1)]
        if {[llength $history] > 100} { set history [lrange $history end-99 end] }
    }
    set view(t0) $t0
    set view(t1) $t1
    if {[rowsFollowView]} { rowsSoon }
    redrawSoon
    cpuSoon
    listSoon
}

# Home and End: the view's start at the logs' start, or its end at their end.
proc ::ztview::toEdge {edge} {
    variable view
    lassign [extent] lo hi
    set span [expr {$view(t1) - $view(t0)}]
    set m [expr {($hi - $lo) * 0.01}]
    if {$edge eq "start"} {
        setView [expr {$lo - $m}] [expr {$lo - $m + $span}]
    } else {
        setView [expr {$hi + $m - $span}] [expr {$hi + $m}]
    }
}

proc ::ztview::fit {} {
    lassign [extent] lo hi
    set m [expr {($hi - $lo) * 0.01}]
    setView [expr {$lo - $m}] [expr {$hi + $m}]
}

proc ::ztview::back {} {
    variable history
    if {![llength $history]} { return }
    lassign [lindex $history end] t0 t1
    set history [lrange $history 0 end-1]
    setView $t0 $t1 0
}

# Zoom by factor (0.5: in) around time at, the middle by default.
proc ::ztview::zoom {factor {at {}}} {
    variable view
    if {$at eq ""} { set at [expr {($view(t0) + $view(t1)) / 2.0}] }
    setView [expr {$at - ($at - $view(t0)) * $factor}] [expr {$at + ($view(t1) - $at) * $factor}]
}

proc ::ztview::wheel {w x direction} {
    zoom [expr {$direction < 0 ? 0.8 : 1.25}] [timeAt $x]
}

proc ::ztview::panBy {fraction} {
    variable view
    set d [expr {($view(t1) - $view(t0)) * $fraction}]
    setView [expr {$view(t0) + $d}] [expr {$view(t1) + $d}] 0
}

proc ::ztview::width {} {
    set w [winfo width .pw.top.rows]
    expr {$w > 1 ? $w : 1000}
}

proc ::ztview::timeAt {x} {
    variable view
    expr {$view(t0) + ($view(t1) - $view(t0)) * double($x) / [width]}
}

proc ::ztview::xOf {t} {
    variable view
    expr {($t - $view(t0)) / ($view(t1) - $view(t0)) * [width]}
}

proc ::ztview::rowAt {y} {
    variable view
    variable rowH
    expr {$view(top) + int([.pw.top.rows canvasy $y] / $rowH)}
}

proc ::ztview::visibleRows {} {
    variable rowH
    set h [winfo height .pw.top.rows]
    expr {max(1, $h / $rowH)}
}

proc ::ztview::scrollTime {args} {
    variable view
    lassign [extent] lo hi
    set full [expr {$hi - $lo}]
    set span [expr {$view(t1) - $view(t0)}]
    switch -- [lindex $args 0] {
        moveto {
            set t0 [expr {$lo + [lindex $args 1] * $full}]
            setView $t0 [expr {$t0 + $span}] 0
        }
        scroll {
            set n [lindex $args 1]
            set f [expr {[lindex $args 2] eq "pages" ? 0.9 : 0.1}]
            panBy [expr {$n * $f}]
        }
    }
}

proc ::ztview::scrollRows {args} {
    variable view
    variable rows
    set n [llength $rows]
    set visible [visibleRows]
    switch -- [lindex $args 0] {
        moveto { set top [expr {int(round([lindex $args 1] * $n))}] }
        scroll {
            set k [lindex $args 1]
            set top [expr {$view(top) + ([lindex $args 2] eq "pages" ? $k * $visible : $k)}]
        }
        default { return }
    }
    set top [expr {max(0, min($top, $n - $visible))}]
    if {$top != $view(top)} {
        set view(top) $top
        redrawSoon
    }
}

# --- pointer ------------------------------------------------------------------------

proc ::ztview::press {x y} {
    variable drag
    set drag [list $x $y [timeAt $x] 0]
}

proc ::ztview::pan {x} {
    variable drag
    variable view
    if {![info exists drag] || $drag eq ""} { return }
    lassign $drag x0 y0 t moved
    if {!$moved && abs($x - $x0) < 4} { return }
    lset drag 3 1
    # Keep the time under the pointer where it was pressed.
    set span [expr {$view(t1) - $view(t0)}]
    set t0 [expr {$t - $span * double($x) / [width]}]
    setView $t0 [expr {$t0 + $span}] 0
    redraw
}

proc ::ztview::release {x y} {
    variable drag
    if {![info exists drag] || $drag eq ""} { return }
    lassign $drag x0 y0 t moved
    set drag ""
    if {!$moved} { clickAt $x $y }
}

proc ::ztview::rangeStart {x} {
    variable range $x
    .pw.top.rows delete range
    .pw.top.rows create rectangle $x 0 $x [winfo height .pw.top.rows] -outline #3060c0 -dash {4 2} -tags range
}

proc ::ztview::rangeMove {x} {
    variable range
    if {![info exists range]} { return }
    .pw.top.rows coords range $range 0 $x [winfo height .pw.top.rows]
}

# The end of a dragged range: the view; a click on the axis: a marker.
proc ::ztview::rangeEnd {x {onAxis 0}} {
    variable range
    if {![info exists range]} { return }
    set a [expr {min($range, $x)}]
    set b [expr {max($range, $x)}]
    unset range
    .pw.top.rows delete range
    if {$b - $a >= 3} {
        setView [timeAt $a] [timeAt $b]
    } elseif {$onAxis} {
        markerAdd [timeAt $x]
    }
}

proc ::ztview::markerAtCursor {} {
    variable cursor
    if {$cursor(time) ne ""} { markerAdd $cursor(time) }
}

proc ::ztview::findFocus {} {
    focus .fb.find
    .fb.find selection range 0 end
}

# A click on a row: the event of that row nearest the pointer, if it is
# within a few pixels, becomes the cursor's and is shown in the details.
proc ::ztview::clickAt {x y} {
    variable rows
    set r [rowAt $y]
    if {$r < 0 || $r >= [llength $rows]} { return }
    selectRow $r
    lassign [lindex $rows $r] key id name priority kind
    if {$kind eq "header"} { return }
    if {$kind eq "values"} {
        valuesClick $key $id $name $x
        return
    }
    variable log
    set t [timeAt $x]
    set index [$log($key,tl) nearest $id $t]
    if {$index < 0} { showDetails $key $id {} $t; return }
    set et [lindex [$log($key,tl) event $id $index] 0]
    if {abs([xOf $et] - $x) > 6} {
        # Nothing close: the stretch of the row's state at that time.
        showDetails $key $id {} $t
        return
    }
    showDetails $key $id $index
    setCursor $key $et $name $id $index
    listFollow
}

proc ::ztview::selectRow {r} {
    variable rows
    variable selected
    if {$r < 0 || $r >= [llength $rows]} { return }
    lassign [lindex $rows $r] key id name
    if {$id eq ""} { return }
    set other [expr {![llength $selected] || [lindex $selected 0] ne $key}]
    set selected [list $key $id $name]
    redrawSoon
    # The event list follows the selected row's log.
    if {$other && [llength $::ztview::logs] > 1} { listSoon }
}

# The details pane: the event (or, without one, the row's state at time).
proc ::ztview::showDetails {key id index {t {}}} {
    variable log
    variable rows
    set row [lsearch -inline -index 1 [lsearch -all -inline -index 0 $rows $key] $id]
    lassign $row - - name priority kind
    if {$row eq ""} {
        # A row the filter hides: its context as the timeline tells it.
        lassign [lsearch -inline -index 0 $log($key,contexts) $id] - name - priority - - kind
    }
    if {$index ne ""} {
        lassign [$log($key,tl) event $id $index] t type state text
        set states {running ready pended delayed suspended deleted}
        set body "Event:    $text\nContext:  $name (priority $priority, $kind)\nTime:     [formatTime $t] ($t s)\n"
        append body "Type:     $type\nState:    [lindex $states $state] (after the event)\nIndex:    $index in $name"
        set params [paramLines $key $id $index $type]
        if {[llength $params]} {
            append body "\nParams:   [join $params "\n          "]"
        }
        if {[llength $::ztview::logs] > 1} { append body "\nLog:      [file tail $log($key,file)]" }
        if {[wallOffset] ne ""} { append body "\nWall:     [wallText $t 9 1] UTC" }
    } else {
        set body "Context:  $name (priority $priority, $kind)\nTime:     [formatTime $t]\n"
        set stretch [stretchAt $key $id $t]
        if {[llength $stretch]} {
            lassign $stretch from to state
            append body "State:    $state\nFrom:     [formatTime $from] ($from s)\nTo:       [formatTime $to] ($to s)\n"
            append body "Length:   [formatTime [expr {$to - $from}]]"
        } else {
            append body "State:    [$log($key,tl) state $id $t]"
        }
    }
    set w .pw.bottom.d.text
    $w configure -state normal
    $w delete 1.0 end
    $w insert end $body
    $w configure -state disabled
}

proc ::ztview::detailsText {} {
    .pw.bottom.d.text get 1.0 end-1c
}

# --- the time cursor ------------------------------------------------------------------

proc ::ztview::setCursor {key t name {id {}} {index {}}} {
    variable cursor
    variable log
    if {$id ne "" && $index eq ""} {
        set index [$log($key,tl) nearest $id $t]
        if {$index < 0 || [lindex [$log($key,tl) event $id $index] 0] != $t} { set index {} }
    }
    array set cursor [list key $key time $t ctx $name id $id index $index text {}]
    if {$index ne ""} { set cursor(text) [lindex [$log($key,tl) event $id $index] 3] }
    $log($key,cursor) contextLock 0
    $log($key,cursor) eventTypeLock 0
    # Stand on the event at t of that context: search from just before it
    # (that finds its first event at t), then step on among its events at t
    # to the one of that text, so that Next goes on from it.
    set cur $log($key,cursor)
    $cur contextLock 1 $name
    $cur timeSet [expr {$t - abs($t) * 1e-15 - 1e-12}]
    if {$cursor(text) ne ""} {
        for {set k 0} {$k < 1000 && ![catch {$cur *} shown] && $shown ne $cursor(text)} {incr k} {
            if {[$cur next] != 1 || [$cur time] != $t} { break }
        }
    }
    $cur contextLock 0
    redrawSoon
}

# Previous or next event from the cursor, within the locks: the selected
# row's context, and the event type in the entry.
proc ::ztview::step {direction} {
    variable cursor
    variable log
    variable lock
    variable logs
    variable selected
    set key $cursor(key)
    if {$key eq "" || [lsearch $logs $key] < 0} {
        if {![llength $logs]} { return 0 }
        set key [lindex $logs 0]
        set cursor(key) $key
    }
    set cur $log($key,cursor)
    set ctxName $cursor(ctx)
    if {$lock(ctx) && [llength $selected] && [lindex $selected 0] eq $key} { set ctxName [lindex $selected 2] }
    if {$lock(ctx) && $ctxName ne ""} { $cur contextLock 1 $ctxName } else { $cur contextLock 0 }
    if {$lock(type)} {
        set type [eventType $lock(typeValue)]
        if {$type eq ""} {
            status "Unknown event type: $lock(typeValue)"
            return 0
        }
        $cur eventTypeLock 1 $type
    } else {
        $cur eventTypeLock 0
    }
    set moved [$cur $direction]
    if {$moved != 1} {
        status "No [expr {$direction eq "next" ? "later" : "earlier"}] event"
        return 0
    }
    set t [$cur time]
    set name [$cur contextName]
    set cursor(time) $t
    set cursor(ctx) $name
    # The context's id: the context of that name that has an event at t
    # (names repeat when a task is made again; its row may be filtered out).
    set cursor(text) [$cur *]
    lassign [eventAt $key $name $t $cursor(text)] cursor(id) cursor(index)
    if {$cursor(id) ne ""} {
        showDetails $key $cursor(id) $cursor(index)
        revealRow [rowOfContext $key $cursor(id)]
    }
    follow $t
    listFollow
    status "[formatTime $t] $name: [$cur *]"
    return 1
}

# The event of context name at time t whose text is text: {id index}, or
# {} (names repeat when a task is made again, and one context may log
# several events at one time).
proc ::ztview::eventAt {key name t text} {
    variable log
    set tl $log($key,tl)
    foreach c [lsearch -all -inline -index 1 $log($key,contexts) $name] {
        set id [lindex $c 0]
        set index [$tl nearest $id $t]
        if {$index < 0 || [lindex [$tl event $id $index] 0] != $t} { continue }
        # The first event at t, then each at t in turn.
        while {$index > 0 && [lindex [$tl event $id [expr {$index - 1}]] 0] == $t} { incr index -1 }
        set first $index
        # (up to the context's last event: a live log's grow)
        for {} {![catch {$tl event $id $index} e]} {incr index} {
            lassign $e et - - etext
            if {$et != $t} { break }
            if {$etext eq $text} { return [list $id $index] }
        }
        return [list $id $first]
    }
    return {}
}

# An event type by number or by its name in the event dictionary (which
# the package has read into ztEventInfo): the number, or "".
proc ::ztview::eventType {text} {
    set text [string trim $text]
    if {[string is integer -strict $text]} { return $text }
    foreach k [array names ::ztEventInfo *,name] {
        if {$::ztEventInfo($k) eq $text} { return [lindex [split $k ,] 0] }
    }
    # Names with a number in them: intEnter5 is 102 + 5, user3 is 40000 + 3.
    if {[regexp {^intEnter([0-9]+)$} $text -> n] && $n <= 497} { return [expr {102 + $n}] }
    if {[regexp {^user([0-9]+)$} $text -> n] && $n <= 25535} { return [expr {40000 + $n}] }
    return ""
}

# Brings time t into view, keeping the zoom.
proc ::ztview::follow {t} {
    variable view
    set span [expr {$view(t1) - $view(t0)}]
    if {$t < $view(t0) || $t > $view(t1)} {
        setView [expr {$t - $span / 2}] [expr {$t + $span / 2}]
    } else {
        redrawSoon
    }
}

# A PNG of the main window (ImageMagick's import reads it from the X server).
# It may be taken during a load: it runs only the redraws, not the event
# loop (which would run the rest of the load first); the pointer's query
# is a round trip that leaves every drawing request at the X server.
proc ::ztview::screenshot {file} {
    update idletasks
    winfo pointerxy .
    exec import -window root -crop [winfo width .]x[expr {[winfo height .] + [winfo reqheight .menu]}]+[winfo rootx .]+[expr {[winfo rooty .] - [winfo reqheight .menu]}] $file
}
