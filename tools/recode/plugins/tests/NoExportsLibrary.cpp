// A library in the recode plug-ins' name pattern that exports no entry point.
extern "C" __attribute__((visibility("default"))) int RecodeNothing() {
    return 0;
}
