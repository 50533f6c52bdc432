// Test plug-in: a library the crash helper opens after its crash handler is
// installed, with a function that reads address 0 (in assembly, so that no
// sanitizer catches it first).
extern "C" __attribute__((visibility("default"), noinline)) int PluginReadNull() {
    int value;
    asm volatile("movl 0, %0" : "=r"(value)::"memory");
    return value;
}
