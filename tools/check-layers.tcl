# check-layers.tcl SOURCE LAYER...
#
# The include rule of the library's floor plan: a file of one layer includes
# only headers of its own layer and of the layers it uses, directly or
# through others. Each LAYER word is "name=folders=uses=headers" (lists
# separated by commas), as the root CMakeLists.txt declares the layers with
# dazazi_layer: the folders whose files are the layer's (a folder's public
# headers, FOLDER/include/dazazi/, with them) and the files that are the
# layer's although they lie in another layer's folder (a path from the
# source root), the layers it uses, and the
# headers of include/dazazi/ (the umbrella) that belong to it. Every header
# of include/dazazi/ must belong to a layer.
#
# Prints one line per include that points up or out of the library
# ("FILE:LINE: includes HEADER of ..."), and exits with 1 when there is any.
# ctest runs it over the tree (test "layer_includes") and over a small tree
# of its own with one upward include, which it must refuse.

proc split, {text} { expr {$text eq "" ? {} : [split $text ,]} }

proc usage {} {
    puts stderr "usage: check-layers.tcl SOURCE name=folders=uses=headers ..."
    exit 2
}

if {[llength $argv] < 2} usage
set source [file normalize [lindex $argv 0]]

# Includes allowed although they leave the library, each with its reason
# (pairs of FILE HEADER). None today.
set allowed {}

array set folderLayer {}
array set headerLayer {}
array set uses {}
set layers {}
foreach word [lrange $argv 1 end] {
    set parts [split $word =]
    if {[llength $parts] != 4} usage
    lassign $parts name folders used headers
    lappend layers $name
    set uses($name) [split, $used]
    foreach folder [split, $folders] { set folderLayer($folder) $name }
    foreach header [split, $headers] { set headerLayer(include/dazazi/$header) $name }
}

# Each layer with every layer under it.
proc below {layer} {
    global uses
    set seen [list $layer]
    set todo [list $layer]
    while {[llength $todo]} {
        set todo [lassign $todo next]
        foreach used $uses($next) {
            if {$used ni $seen} {
                lappend seen $used
                lappend todo $used
            }
        }
    }
    return $seen
}

# The layer of a file of the tree (a path from the source root), or "" for
# a file outside the library.
proc layerOf {path} {
    global folderLayer headerLayer
    if {[info exists headerLayer($path)]} { return $headerLayer($path) }
    # A file named on its own (a layer's file in another layer's folder).
    if {[info exists folderLayer($path)]} { return $folderLayer($path) }
    set first [lindex [file split $path] 0]
    if {$first ne "include" && [info exists folderLayer($first)]} { return $folderLayer($first) }
    return ""
}

proc sourcesUnder {dir} {
    set found {}
    foreach entry [lsort [glob -nocomplain -directory $dir *]] {
        if {[file isdirectory $entry]} {
            lappend found {*}[sourcesUnder $entry]
        } elseif {[file extension $entry] in {.h .cpp .c .cc}} {
            lappend found $entry
        }
    }
    return $found
}

proc relative {path} {
    global source
    return [string range $path [string length $source]+1 end]
}

set faults 0
set files {}
foreach folder [lsort [array names folderLayer]] {
    if {![file isdirectory [file join $source $folder]]} continue
    lappend files {*}[sourcesUnder [file join $source $folder]]
}
foreach header [glob -nocomplain -directory [file join $source include dazazi] *.h] {
    set path [relative $header]
    if {![info exists headerLayer($path)]} {
        puts "$path: a public header of no layer: name it in its layer's HEADERS (CMakeLists.txt)"
        incr faults
        continue
    }
    lappend files $header
}

foreach file $files {
    set from [relative $file]
    set layer [layerOf $from]
    set reach [below $layer]
    set in [open $file]
    set number 0
    while {[gets $in line] >= 0} {
        incr number
        if {![regexp {^\s*#\s*include\s+"([^"]+)"} $line -> included]} continue
        # A quoted include names a file of the tree from its root, or one
        # beside the including file.
        if {[string match dazazi/* $included]} {
            set target include/$included
            foreach folder [array names folderLayer] {
                if {[file exists [file join $source $folder include $included]]} {
                    set target $folder/include/$included
                }
            }
        } elseif {[file exists [file join $source $included]]} {
            set target $included
        } elseif {[file exists [file join [file dirname $file] $included]]} {
            set target [relative [file normalize [file join [file dirname $file] $included]]]
        } else {
            continue
        }
        set to [layerOf $target]
        if {$to eq ""} {
            if {[dict exists $allowed $from] && [dict get $allowed $from] eq $target} continue
            puts "$from:$number: includes $target, which is no part of the library"
            incr faults
        } elseif {$to ni $reach} {
            puts "$from:$number: includes $target of layer $to, which layer $layer does not use"
            incr faults
        }
    }
    close $in
}

if {$faults} {
    puts "[llength $files] files of [llength $layers] layers: $faults includes break the floor plan"
    exit 1
}
puts "[llength $files] files of [llength $layers] layers: every include points down"
