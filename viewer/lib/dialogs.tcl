# ztview: File → Open, Connect, Stop and Save, the live view, and the
# statistics window (the taskstats pack) with its CSV export.

proc ::ztview::openDialog {} {
    variable settings
    set where {}
    if {$settings(lastDir) ne "" && [file isdirectory $settings(lastDir)]} { set where [list -initialdir $settings(lastDir)] }
    set files [tk_getOpenFile -multiple 1 -title "Open event logs" {*}$where \
                   -filetypes {{{Event logs} {.log .wvr .bin}} {{All files} *}}]
    foreach file $files { openFile $file }
}

proc ::ztview::saveDialog {} {
    variable logs
    variable log
    if {![llength $logs]} { return }
    set key [lindex $logs end]
    set file [tk_getSaveFile -title "Save the log" -initialfile [file tail $log($key,file)]]
    if {$file eq ""} { return }
    if {[catch {ztEventBaseSave $log($key,handle) $file} message]} {
        tk_messageBox -icon error -message "Could not save: $message"
        return
    }
    status "Saved [file tail $file]"
}

# --- the live view -------------------------------------------------------------------

proc ::ztview::connectDialog {} {
    set w .connect
    if {[winfo exists $w]} { raise $w; return }
    toplevel $w
    wm title $w "Connect to a target"
    ttk::label $w.l -text "Target (HOST:PORT):"
    ttk::entry $w.e -width 28 -textvariable ::ztview::target
    if {![info exists ::ztview::target]} { set ::ztview::target 127.0.0.1:6164 }
    ttk::button $w.ok -text Connect -command {
        set t $::ztview::target
        destroy .connect
        ::ztview::connect $t
    }
    ttk::button $w.cancel -text Cancel -command {destroy .connect}
    grid $w.l $w.e -padx 6 -pady 6
    grid $w.ok $w.cancel -padx 6 -pady 6
    bind $w <Return> [list $w.ok invoke]
    focus $w.e
}

# Collects from HOST:PORT in the event loop; the picture follows the
# newest events. The key of the live log, or "" when it could not connect.
proc ::ztview::connect {target} {
    variable log
    variable seq
    if {![regexp {^(.+):([0-9]+)$} $target - host port]} {
        status "Not HOST:PORT: $target"
        return ""
    }
    if {[catch {socket $host $port} chan]} {
        status "Could not connect to $target: $chan"
        return ""
    }
    set key l[incr seq]
    set handle [ztEventBaseCreate ::ztview::eb$key]
    if {[catch {ztCollection begin $handle $chan} message]} {
        close $chan
        ::ztview::eb$key destroy
        status "Could not collect from $target: $message"
        return ""
    }
    fconfigure $chan -blocking 0
    ztTimeline ::ztview::tl$key $handle
    array set log [list $key,file $target $key,eb ::ztview::eb$key $key,tl ::ztview::tl$key \
                       $key,handle $handle $key,live 1 $key,chan $chan $key,shown 0]
    fileevent $chan readable [list ::ztview::liveRead $key]
    addLog $key
    status "Collecting from $target"
    return $key
}

# Decodes what has arrived, for at most 20 ms at a time, so that a fast
# target cannot starve the event loop.
proc ::ztview::liveRead {key} {
    variable log
    set until [expr {[clock milliseconds] + 20}]
    while {1} {
        set n [ztCollection read $log($key,handle) $log($key,chan)]
        if {$n < 0} {
            stopLive $key
            return
        }
        if {$n == 0 || [clock milliseconds] >= $until} { break }
    }
    liveSoon $key
}

# At most five pictures a second while events arrive.
proc ::ztview::liveSoon {key} {
    variable log
    if {[info exists log($key,refresh)] && $log($key,refresh) ne ""} { return }
    set log($key,refresh) [after 200 [list ::ztview::liveRefresh $key]]
}

proc ::ztview::liveRefresh {key} {
    variable log
    variable view
    if {![info exists log($key,tl)]} { return }
    set log($key,refresh) ""
    set known [$log($key,tl) update]
    set count [llength [$log($key,tl) contexts]]
    if {$count != $log($key,shown)} {
        set log($key,shown) $count
        refreshRows
    }
    # Follow the newest events: the view's end at the latest time known.
    lassign [extent] lo hi
    set span [expr {$view(t1) - $view(t0)}]
    if {$span > $hi - $lo || $view(t0) <= $lo} {
        set view(t0) [expr {$lo - ($hi - $lo) * 0.01}]
        set view(t1) [expr {$hi + ($hi - $lo) * 0.01}]
    } else {
        set view(t1) [expr {$hi + $span * 0.01}]
        set view(t0) [expr {$view(t1) - $span}]
    }
    redrawSoon
    cpuSoon
    status "Collecting from $log($key,file): [formatTime $known]"
}

# Stops the live collections (or the one of key): what arrived stays.
proc ::ztview::stopLive {{key {}}} {
    variable logs
    variable log
    set keys [expr {$key eq "" ? $logs : [list $key]}]
    foreach k $keys {
        if {![info exists log($k,live)] || !$log($k,live)} { continue }
        catch {fileevent $log($k,chan) readable {}}
        catch {ztCollection end $log($k,handle) $log($k,chan)}
        catch {close $log($k,chan)}
        set log($k,live) 0
        if {[info exists log($k,refresh)]} { after cancel $log($k,refresh) }
        set log($k,refresh) ""
        $log($k,tl) update
        refreshRows
        redrawSoon
        cpuSoon
        status "Stopped: [$log($k,eb) interval]"
    }
}

# --- statistics: the taskstats pack over the visible range -------------------------------

proc ::ztview::statistics {} {
    variable logs
    variable log
    variable view
    variable root
    variable stats
    if {![llength $logs]} { return }
    set w .stats
    if {![winfo exists $w]} {
        toplevel $w
        wm title $w "Statistics"
        ttk::frame $w.tb
        ttk::label $w.tb.l -text ""
        ttk::button $w.tb.csv -text "Export CSV..." -command ::ztview::statsExport
        ttk::button $w.tb.again -text Recompute -command ::ztview::statistics
        pack $w.tb.l -side left -padx 4
        pack $w.tb.csv $w.tb.again -side right -padx 4 -pady 4
        pack $w.tb -side top -fill x
        ttk::treeview $w.tree -show headings -height 20 -yscrollcommand [list $w.vs set]
        ttk::scrollbar $w.vs -orient vertical -command [list $w.tree yview]
        pack $w.vs -side right -fill y
        pack $w.tree -side left -fill both -expand 1
    }
    set rows {}
    foreach key $logs {
        set pack ::ztview::stats$key
        if {[info commands $pack] eq ""} {
            ztAnalysisPack $pack $log($key,handle) [file join $root lib dazazi packs taskstats.so]
        }
        set ids {}
        foreach row [lsearch -all -inline -index 0 $::ztview::rows $key] {
            lassign $row - id name priority kind
            if {$kind ni {header values}} { lappend ids $id }
        }
        $pack clear
        $pack perform $view(t0) $view(t1) -ids $ids
        set table [$pack table]
        if {![info exists header]} { set header [lindex $table 0] }
        foreach r [lrange $table 1 end] {
            if {[llength $logs] > 1} { lset r 0 "[file tail $log($key,file)]: [lindex $r 0]" }
            lappend rows $r
        }
    }
    set stats(header) $header
    set stats(rows) $rows
    set tree $w.tree
    $tree configure -columns $header
    set i 0
    foreach c $header {
        $tree heading $c -text $c -command [list ::ztview::statsSort $i]
        $tree column $c -width [expr {$i == 0 ? 180 : 110}] -anchor [expr {$i == 0 ? "w" : "e"}]
        incr i
    }
    $w.tb.l configure -text "[formatTime $view(t0)] to [formatTime $view(t1)]"
    set stats(sort) {}
    statsShow
}

proc ::ztview::statsShow {} {
    variable stats
    set tree .stats.tree
    $tree delete [$tree children {}]
    foreach r $stats(rows) { $tree insert {} end -values $r }
}

# Sorts by a column; numbers as numbers, a second click the other way.
proc ::ztview::statsSort {column} {
    variable stats
    set order -increasing
    if {$stats(sort) eq [list $column -increasing]} { set order -decreasing }
    set stats(sort) [list $column $order]
    set numeric 1
    foreach r $stats(rows) {
        if {![string is double -strict [lindex $r $column]]} { set numeric 0; break }
    }
    set stats(rows) [lsort {*}[expr {$numeric ? "-real" : "-dictionary"}] $order -index $column $stats(rows)]
    statsShow
}

# One field of a CSV file: quoted when needed; text a spreadsheet would
# take for a formula gets a leading apostrophe.
proc ::ztview::csvField {text} {
    if {[regexp {^[=+\-@\t\r]} $text] && ![string is double -strict $text]} { set text '$text }
    if {[regexp {[",\r\n]} $text]} { set text "\"[string map {\" \"\"} $text]\"" }
    return $text
}

proc ::ztview::statsWrite {file} {
    variable stats
    # A regular file or nothing: a device, FIFO or directory is refused.
    set f [open [ztOutputPath $file] w]
    fconfigure $f -encoding utf-8 -translation crlf
    foreach r [concat [list $stats(header)] $stats(rows)] {
        puts $f [join [lmap cell $r {csvField $cell}] ,]
    }
    close $f
}

proc ::ztview::statsExport {} {
    set file [tk_getSaveFile -title "Export statistics" -defaultextension .csv -initialfile stats.csv]
    if {$file eq ""} { return }
    if {[catch {statsWrite $file} message]} {
        tk_messageBox -icon error -message "Could not write $file: $message"
    }
}
