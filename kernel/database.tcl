# Event dictionary of the reference kernel.
#
# Defines the global array ztEventInfo: for each event type T the elements
# T,name  T,timestamp  T,nArgs  T,argItype  T,argIname (I from 0)  T,objArg.
# Arguments whose names begin with "." are not in the log record (the parser
# fills them in), so they come after the logged ones. Types 102..599 share the
# name "intEnter%d": the number (type - 102, the interrupt level) is put in
# when an event is rendered. User events (40000 and up) have a fixed
# description and are not listed here.
#
# The script reads no file and needs no network; it may be sourced at global
# level or from inside a procedure.

namespace eval ::ztDictionary {
    # defineEvent type name timestamp objArg ?argName argType ...?
    proc defineEvent {type name timestamp objArg args} {
        set ::ztEventInfo($type,name) $name
        set ::ztEventInfo($type,timestamp) $timestamp
        set ::ztEventInfo($type,nArgs) [expr {[llength $args] / 2}]
        set i 0
        foreach {argName argType} $args {
            set ::ztEventInfo($type,arg${i}name) $argName
            set ::ztEventInfo($type,arg${i}type) $argType
            incr i
        }
        set ::ztEventInfo($type,objArg) $objArg
    }
}

namespace eval ::ztDictionary {
    #           type name            ts objArg arguments (name type ...)
    defineEvent 4   logBegin         1  -1  version UINT32 ticksPerSec UINT32 \
                                            cpuId UINT32 thinMode UINT32
    defineEvent 5   taskInfo         0  0   tid UINT32 priority UINT32 \
                                            nameLen UINT32 name STRING
    defineEvent 6   taskCreate       1  0   tid UINT32 priority UINT32 \
                                            nameLen UINT32 name STRING
    defineEvent 7   taskDelete       1  0   tid UINT32
    defineEvent 8   taskPrioritySet  1  0   tid UINT32 priority UINT32
    defineEvent 10  ctxSwitch        1  1   to UINT32 .tid UINT32
    defineEvent 11  taskSuspend      1  0   tid UINT32
    defineEvent 12  taskResume       1  0   tid UINT32
    defineEvent 13  taskDelay        1  -1  ticks UINT32
    defineEvent 14  taskReady        1  0   tid UINT32
    defineEvent 15  taskPend         1  0   objId UINT32
    defineEvent 16  taskMigrate      1  0   tid UINT32 cpu UINT32

    defineEvent 20  semCreate        1  0   semId UINT32 kind UINT32 initial UINT32
    defineEvent 21  semGive          1  0   semId UINT32 count UINT32
    defineEvent 22  semTake          1  0   semId UINT32 timeout UINT32
    defineEvent 23  semFlush         1  0   semId UINT32
    defineEvent 24  semDelete        1  0   semId UINT32

    defineEvent 30  msgQCreate       1  0   qId UINT32 maxMsgs UINT32 maxLen UINT32
    defineEvent 31  msgQSend         1  0   qId UINT32 len UINT32 nMsgs UINT32
    defineEvent 32  msgQReceive      1  0   qId UINT32 len UINT32 nMsgs UINT32
    defineEvent 33  msgQDelete       1  0   qId UINT32

    defineEvent 40  wdStart          1  0   wdId UINT32 delay UINT32
    defineEvent 41  wdCancel         1  0   wdId UINT32
    defineEvent 42  wdExpire         1  0   wdId UINT32

    defineEvent 52  tickRollover     1  -1
    defineEvent 53  eventsLost       1  -1  count UINT32
    defineEvent 54  logPause         1  -1
    defineEvent 55  logResume        1  -1
    defineEvent 56  taskListEnd      0  -1

    defineEvent 70  logEnd           1  -1
    defineEvent 71  time             1  -1
    defineEvent 72  value            1  -1  value UINT32

    defineEvent 100 intExit          1  -1
    for {set type 102} {$type <= 599} {incr type} {
        defineEvent $type intEnter%d 1  -1
    }
}

namespace delete ::ztDictionary
