#pragma once
// The one application object of the test program, made on first use on the
// main thread (widgets and fonts need it).

namespace SourceTest {

void ensureApplication();

} // namespace SourceTest
