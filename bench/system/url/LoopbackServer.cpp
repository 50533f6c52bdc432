// The benchmarks serve their downloads from the tests' loopback server; the
// benchmark program does not link the test-support library, so its source is
// compiled here.
#include "../../../tests/support/LoopbackHttpServer.cpp"
