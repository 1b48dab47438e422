// What the test plug-ins say, shared with the tests that load them.
#ifndef DAZAZI_TESTS_COLLECT_TEST_PLUGINS_H
#define DAZAZI_TESTS_COLLECT_TEST_PLUGINS_H

// The interpreter result that the refusing plug-in leaves behind.
#define REFUSING_PLUGIN_REASON "kernos: this log needs a target licence"

#endif
