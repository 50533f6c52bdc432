// The offscreen Qt platform keeps a fontconfig pattern for the life of the
// process; the leak checker is told so, and nothing else is excused.
extern "C" __attribute__((used)) const char* __lsan_default_suppressions()
{
    return "leak:libfontconfig.so\n";
}
