// Tiny module loaded by the DynamicLibrary test.
extern "C" __attribute__((visibility("default"))) int HalvexTestAnswer() {
    return 42;
}
