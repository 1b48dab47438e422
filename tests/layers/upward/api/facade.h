// A header of the upper layer of the fixture.
#ifndef FIXTURE_FACADE_H
#define FIXTURE_FACADE_H

inline int facadeCount() { return 1; }

#endif
