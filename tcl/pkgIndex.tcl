# The package Virev 2.0 is libdazazi.so, one directory up, with entry point
# Dazazi_Init. The path is made absolute, so that the library (which finds
# its parser plug-in beside itself) knows its place also when auto_path
# holds a relative directory.
package ifneeded Virev 2.0 [list load [file normalize [file join $dir .. libdazazi.so]] Dazazi]
