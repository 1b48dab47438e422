# ztExportExcel: a host's export of an analysis pack's table as a CSV file.
#
# A table pack leaves its cells in the global array ztExportData, keyed
# "row,col" (decimal numbers from 0, no leading zeros); the pack runner then
# evaluates "ztExportExcel 0" and, when that succeeds, unsets the array.
#
#   set ztExportFile /path/to/table.csv   ;# where the table goes (required)
#   ztExportExcel 0                       ;# 0: write the CSV file
#
# The file has one line per row from 0 to the largest row and one field per
# column from 0 to the largest column; missing cells are empty fields. It is
# RFC 4180 CSV in UTF-8: fields separated by commas, lines ended by CR LF,
# a field quoted (with its quotes doubled) when it holds a comma, a quote,
# a line end, or white space at either end. A cell that a spreadsheet would
# read as a formula (it begins with = + - @, a tab or a CR and is not a
# number) is written with a leading apostrophe, so that text from a log
# cannot run as a formula. The file is written beside its final name and
# renamed into place, so a failure leaves an existing file as it was.
# ztExportFile names a regular file or nothing (ztOutputPath): through a
# symbolic link its target is written and the link stays; a directory,
# device, FIFO or socket is refused and left as it was.
#
# Errors (the export then fails and the runner keeps the cells): an unknown
# mode, ztExportFile unset or empty, ztExportData a scalar, a key not of the
# form "row,col", more than 1048576 rows, 16384 columns or 16777216 fields,
# a file that cannot be written.

namespace eval ::ztExport {
    variable maxRows 1048576
    variable maxColumns 16384
    variable maxFields 16777216
}

proc ::ztExport::field {text} {
    if {[regexp {^[-=+@\t\r]} $text] && ![string is double -strict $text]} {
        set text "'$text"
    }
    if {[regexp {[,\"\r\n]|^\s|\s$} $text]} {
        set text "\"[string map {\" \"\"} $text]\""
    }
    return $text
}

proc ztExportExcel {mode} {
    global ztExportData ztExportFile
    if {$mode ne "0"} {
        return -code error "ztExportExcel: unknown mode \"$mode\": 0 writes a CSV file"
    }
    if {![info exists ztExportFile] || $ztExportFile eq ""} {
        return -code error "ztExportExcel: set ztExportFile to the name of the CSV file"
    }
    if {[info exists ztExportData] && ![array exists ztExportData]} {
        return -code error "ztExportExcel: ztExportData is not an array"
    }

    set lastRow -1
    set lastColumn -1
    set cells [dict create]
    foreach key [array names ztExportData] {
        if {![regexp {^(0|[1-9][0-9]{0,8}),(0|[1-9][0-9]{0,8})$} $key -> row column]} {
            return -code error "ztExportExcel: bad cell key \"$key\": expected \"row,col\""
        }
        if {$row >= $::ztExport::maxRows || $column >= $::ztExport::maxColumns} {
            return -code error "ztExportExcel: cell \"$key\" lies outside\
                $::ztExport::maxRows rows and $::ztExport::maxColumns columns"
        }
        dict set cells $row $column $ztExportData($key)
        if {$row > $lastRow} {set lastRow $row}
        if {$column > $lastColumn} {set lastColumn $column}
    }
    set width [expr {$lastColumn + 1}]
    if {($lastRow + 1) * $width > $::ztExport::maxFields} {
        return -code error "ztExportExcel: the table has more than $::ztExport::maxFields fields"
    }

    if {[catch {
        set target [ztOutputPath $ztExportFile]
        set temporary "$target.tmp[pid]"
        set out [open $temporary {WRONLY CREAT EXCL}]
        fconfigure $out -encoding utf-8 -translation binary
        set empty "[string repeat , [expr {$width - 1}]]\r\n"
        for {set row 0} {$row <= $lastRow} {incr row} {
            if {![dict exists $cells $row]} {
                puts -nonewline $out $empty
                continue
            }
            set fields {}
            set line [dict get $cells $row]
            for {set column 0} {$column < $width} {incr column} {
                if {[dict exists $line $column]} {
                    lappend fields [::ztExport::field [dict get $line $column]]
                } else {
                    lappend fields {}
                }
            }
            puts -nonewline $out "[join $fields ,]\r\n"
        }
        close $out
        unset out
        file rename -force -- $temporary [ztOutputPath $target]
    } message]} {
        if {[info exists out]} {catch {close $out}}
        if {[info exists temporary]} {catch {file delete -- $temporary}}
        return -code error "ztExportExcel: cannot write \"$ztExportFile\": $message"
    }
    return $ztExportFile
}
